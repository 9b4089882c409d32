// CDialog over the backend's window: the window exists while DoModal runs;
// what was set before it (caption, icon, window menu) is applied once it does.
#include "ui/backend.h"

// The running window's reports, turned into the dialog's handlers.
class CDialog::Events final : public UiEvents {
public:
    explicit Events(CDialog& dialog) : m_dialog(dialog) {}

    bool Created(UiWindow* window) override {
        CDialog& d = m_dialog;
        d.m_pWnd = window;
        if (!d.m_strCaption.empty()) UiSetTitle(window, d.m_strCaption);
        if (d.m_nIcon) UiSetIcon(window, d.m_nIcon);
        for (const auto& [id, text] : d.m_sysMenu) UiAppendSysMenu(window, id, text);
        return d.OnInitDialog();
    }

    bool Command(int id) override {
        if (id == IDOK) {
            m_dialog.OnOK();
        } else if (id == IDCANCEL) {
            m_dialog.OnCancel();
        } else {
            return false;
        }
        return true;
    }

    void SysCommand(unsigned id) override { m_dialog.OnSysCommand(id); }

private:
    CDialog& m_dialog;
};

CDialog::CDialog(const DlgTemplate& tmpl, CDialog* parent) : m_tmpl(tmpl), m_pParent(parent) {}

CDialog::~CDialog() = default;

int CDialog::DoModal() {
    UiPostInit();
    Events events(*this);
    const int result = UiRunModal(m_tmpl, m_pParent ? m_pParent->m_pWnd : nullptr, events);
    m_pWnd = nullptr;
    for (CCtl* control : m_bound) control->m_pCtl = nullptr;
    m_bound.clear();
    return result;
}

void CDialog::EndDialog(int result) {
    if (m_pWnd) UiEndModal(m_pWnd, result);
}

bool CDialog::UpdateData(bool save) {
    if (!m_pWnd) return false;
    CDataExchange dx{save, this};
    DoDataExchange(&dx);
    return true;
}

void CDialog::SetWindowText(const char* text) {
    m_strCaption = text ? text : "";
    if (m_pWnd) UiSetTitle(m_pWnd, m_strCaption);
}

void CDialog::SetIcon(int iconId) {
    m_nIcon = iconId;
    if (m_pWnd) UiSetIcon(m_pWnd, iconId);
}

int CDialog::MessageBox(const char* text, MsgIcon icon, const std::string& detail) {
    UiMessageBox(m_pWnd, text ? text : "", icon, detail);
    return IDOK;
}

void CDialog::PostClose() {
    if (!m_pWnd) return;
    UiPost([this] {
        if (m_pWnd) OnClose();
    });
}

// A running dialog gets the entry at once, a later run when it starts.
void CDialog::AppendSysMenu(unsigned id, const char* text) {
    m_sysMenu.emplace_back(text ? id : 0u, text ? text : "");
    if (m_pWnd) UiAppendSysMenu(m_pWnd, m_sysMenu.back().first, m_sysMenu.back().second);
}

// The handlers a dialog class overrides.
bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::DoDataExchange(CDataExchange*) {}
void CDialog::OnOK() {
    EndDialog(IDOK);
}
void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}
void CDialog::OnClose() {
    OnCancel();
}
void CDialog::OnSysCommand(unsigned) {}
