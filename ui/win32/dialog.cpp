// CDialog on a Win32 modal dialog built from the program's resource template
// with the dialog's id; the dialog manager runs the modal loop.
#include "ui/win32/uiwin32.h"

#include <algorithm>

namespace {

// The dialogs running now, innermost last.
std::vector<HWND> g_running;

// The radio buttons from control id up to the next control that starts a
// group, in the order the template lists them.
std::vector<HWND> RadioGroup(HWND dialog, int id) {
    std::vector<HWND> group;
    const HWND first = GetDlgItem(dialog, id);
    // The walk follows sibling order from the first button; when the id names no control the loop
    // never runs and the group comes back empty.
    for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
        // The first button may carry WS_GROUP itself, so it is exempt; testing it too would end
        // the walk at once.
        if (h != first && (GetWindowLongW(h, GWL_STYLE) & WS_GROUP)) break;
        // Labels and other controls between the buttons are skipped, so they don't shift the
        // indices DDX_Radio works with.
        if (SendMessageW(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) group.push_back(h);
    }
    return group;
}

std::string ComboText(HWND combo, int index) {
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR) return {};
    // CB_GETLBTEXTLEN leaves out the terminating null that CB_GETLBTEXT writes: a text of 5
    // characters needs 6.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    return UiUtf8(text.c_str());
}

}  // namespace

HWND UiTopWindow() { return g_running.empty() ? nullptr : g_running.back(); }

UiDialog::~UiDialog() {
    // Bound controls can outlive the window. With a null m_pCtl their methods return their
    // no-window results, and DDX_Control can bind them again on the next run.
    for (CCtl* c : m_bound) c->m_pCtl = nullptr;
}

int UiDialog::Run(HWND ownerWindow) {
    const INT_PTR result =
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_owner.m_tmpl.id), ownerWindow, Proc,
                        reinterpret_cast<LPARAM>(this));
    // DialogBoxParamW gives -1 when the dialog can't be created, and callers see that as a cancel.
    return result == -1 ? IDCANCEL : static_cast<int>(result);
}

void UiDialog::Bind(CCtl& control, HWND h) {
    // Each UiControl has its own allocation, so the pointer kept in m_pCtl stays valid when the
    // vector grows.
    m_controls.push_back(std::make_unique<UiControl>(UiControl{h}));
    control.m_pCtl = m_controls.back().get();
    m_bound.push_back(&control);
}

void UiDialog::AppendToSystemMenu(unsigned id, const std::string& text) {
    // FALSE asks for this window's own copy of the menu, which may be changed; TRUE would reset it
    // to the default.
    const HMENU menu = GetSystemMenu(hwnd, FALSE);
    if (!menu) return;
    if (text.empty())
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    else
        AppendMenuW(menu, MF_STRING, id, UiWide(text.c_str()).c_str());
}

void UiDialog::ApplyIcon() {
    if (!m_owner.m_nIcon) return;
    icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_owner.m_nIcon));
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

// A minimised dialog shows its icon in the middle of its client area.
bool UiDialog::PaintMinimised() {
    // This test must come before BeginPaint, which validates the update region and would leave the
    // normal painting nothing to do.
    if (!IsIconic(hwnd) || !icon) return false;
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(hwnd, &ps);
    SendMessageW(hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(hwnd, &client);
    // The added 1 rounds the half up: a client width of 37 and an icon of 32 give (37 - 32 + 1) /
    // 2 = 3.
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, icon);
    EndPaint(hwnd, &ps);
    return true;
}

INT_PTR CALLBACK UiDialog::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    UiDialog* self;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<UiDialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->hwnd = hwnd;
        // Listed before Handle runs, so anything opened from OnInitDialog already finds this
        // dialog as its owner.
        g_running.push_back(hwnd);
    } else {
        self = reinterpret_cast<UiDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    // Some messages, WM_SETFONT for one, arrive before WM_INITDIALOG has stored the pointer; they
    // get the default handling.
    if (!self) return FALSE;
    if (message == WM_DESTROY) {
        g_running.erase(std::remove(g_running.begin(), g_running.end(), hwnd), g_running.end());
        return FALSE;
    }
    return self->Handle(message, wParam, lParam);
}

INT_PTR UiDialog::Handle(UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            // What was set before the window existed.
            if (!m_owner.m_strCaption.empty()) SetWindowTextW(hwnd, UiWide(m_owner.m_strCaption.c_str()).c_str());
            ApplyIcon();
            // The list stays with the CDialog while each run creates a new window, so the entries
            // are added again every time.
            for (const auto& [id, text] : m_owner.m_sysMenu) AppendToSystemMenu(id, text);
            // TRUE: the dialog manager puts the focus on the first tab stop.
            return m_owner.OnInitDialog() ? TRUE : FALSE;
        case WM_COMMAND:
            // Buttons, Enter and Escape; the combo box's notifications carry other codes.
            if (HIWORD(wParam) != BN_CLICKED) return FALSE;
            if (LOWORD(wParam) == IDOK) m_owner.OnOK();
            else if (LOWORD(wParam) == IDCANCEL) m_owner.OnCancel();
            else return FALSE;
            return TRUE;
        // The exchange reads and clears the flag in one step, so one PostClose accounts for one
        // OnClose and a later close counts as the user's.
        case WM_CLOSE:
            // Handled here rather than by the dialog manager, which would turn
            // it into IDCANCEL and so make the worker's hand-back look like Escape.
            if (closePosted.exchange(false)) m_owner.OnClose();
            else m_owner.OnCancel();
            return TRUE;
        case WM_SYSCOMMAND:
            for (const auto& [id, text] : m_owner.m_sysMenu) {
                // The system uses the low four bits of wParam itself: 0x0012 matches an entry with
                // id 0x0010. Ids must therefore differ above those bits. Separators have no text
                // and never match.
                if (!text.empty() && (wParam & 0xFFF0) == (id & 0xFFF0)) {
                    m_owner.OnSysCommand(static_cast<unsigned>(wParam));
                    return TRUE;
                }
            }
            return FALSE;  // Move, Close and the rest: the system's handling
        case WM_PAINT:
            return PaintMinimised() ? TRUE : FALSE;
        // One of the few messages whose result a dialog procedure returns directly instead of
        // through DWLP_MSGRESULT.
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(icon);
        default:
            return FALSE;
    }
}

// ---------------------------------------------------------------------------

CDialog::CDialog(const DlgTemplate& tmpl, CDialog* parent) : m_tmpl(tmpl), m_pParent(parent) {}

CDialog::~CDialog() = default;

int CDialog::DoModal() {
    const HWND owner = m_pParent && m_pParent->m_pWnd ? m_pParent->m_pWnd->hwnd : UiTopWindow();
    m_pWnd = std::make_unique<UiDialog>(*this);
    const int result = m_pWnd->Run(owner);
    // Destroying the UiDialog unbinds the controls, so their contents must be fetched with
    // UpdateData before the dialog ends.
    m_pWnd.reset();
    return result;
}

void CDialog::EndDialog(int result) {
    if (m_pWnd && m_pWnd->hwnd) ::EndDialog(m_pWnd->hwnd, result);
}

bool CDialog::UpdateData(bool save) {
    // The DDX functions use m_pWnd without a test and rely on this one.
    if (!m_pWnd || !m_pWnd->hwnd) return false;
    CDataExchange dx{save, this};
    DoDataExchange(&dx);
    return true;
}

void CDialog::SetWindowText(const char* text) {
    // Kept for WM_INITDIALOG when no window exists yet. An empty caption set then leaves the
    // template's in place, while on a running dialog it clears the title.
    m_strCaption = text ? text : "";
    if (m_pWnd && m_pWnd->hwnd) SetWindowTextW(m_pWnd->hwnd, UiWide(m_strCaption.c_str()).c_str());
}

void CDialog::SetIcon(int iconId) {
    m_nIcon = iconId;
    if (m_pWnd && m_pWnd->hwnd) m_pWnd->ApplyIcon();
}

int CDialog::MessageBox(const char* text, MsgIcon icon) {
    // The caption is the program's name: its file name without the extension.
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name = path;
    // "C:\Tools\app.exe" has its last separator at 8, so 9 characters go and "app.exe" stays, then
    // "app". With no separator, npos + 1 is 0 and nothing is erased.
    name.erase(0, name.find_last_of("\\/:") + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    const UINT style = icon == MsgIcon::Error         ? MB_ICONERROR
                       : icon == MsgIcon::Information ? MB_ICONINFORMATION
                                                      : 0u;
    const HWND owner = m_pWnd && m_pWnd->hwnd ? m_pWnd->hwnd : UiTopWindow();
    MessageBoxA(owner, UiAnsi(text).c_str(), name.c_str(), MB_OK | style);
    return IDOK;
}

void CDialog::PostClose() {
    if (!m_pWnd || !m_pWnd->hwnd) return;
    // The flag must be set before the post, or the dialog's thread could handle WM_CLOSE first and
    // take it for the user's.
    m_pWnd->closePosted.store(true);
    PostMessageA(m_pWnd->hwnd, WM_CLOSE, 0, 0);
}

// The dialog's real window menu; a running dialog gets the entry at once, a
// later run when it starts.
void CDialog::AppendSysMenu(unsigned id, const char* text) {
    // A null text is stored as id 0 with an empty string, the form AppendToSystemMenu turns into a
    // separator.
    m_sysMenu.emplace_back(text ? id : 0u, text ? text : "");
    if (m_pWnd && m_pWnd->hwnd) m_pWnd->AppendToSystemMenu(m_sysMenu.back().first, m_sysMenu.back().second);
}

// ---------------------------------------------------------------------------

void DDX_Control(CDataExchange* pDX, int id, CCtl& control) {
    if (control.m_pCtl) return;  // bound by an earlier exchange
    UiDialog* wnd = pDX->m_pDlgWnd->m_pWnd.get();
    if (const HWND h = GetDlgItem(wnd->hwnd, id)) wnd->Bind(control, h);
}

void DDX_Radio(CDataExchange* pDX, int id, int& value) {
    const std::vector<HWND> group = RadioGroup(pDX->m_pDlgWnd->m_pWnd->hwnd, id);
    if (pDX->m_bSaveAndValidate) {
        // Stays -1 when no button is checked; otherwise it becomes the button's zero-based place
        // in the group.
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (SendMessageW(group[i], BM_GETCHECK, 0, 0) == BST_CHECKED) value = static_cast<int>(i);
        return;
    }
    // Every button is set, so a value outside the group, such as -1, clears them all.
    for (size_t i = 0; i < group.size(); ++i)
        SendMessageW(group[i], BM_SETCHECK, static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED, 0);
}

void DDX_CBString(CDataExchange* pDX, int id, std::string& value) {
    const HWND combo = GetDlgItem(pDX->m_pDlgWnd->m_pWnd->hwnd, id);
    if (!combo) return;
    if (pDX->m_bSaveAndValidate) {
        const LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
        value = index == CB_ERR ? std::string() : ComboText(combo, static_cast<int>(index));
        return;
    }
    if (value.empty()) return;
    const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        // The whole text must match, case included. The first match wins, and without one the
        // selection stays as it was.
        if (ComboText(combo, i) == value) {
            SendMessageW(combo, CB_SETCURSEL, i, 0);
            return;
        }
    }
}
