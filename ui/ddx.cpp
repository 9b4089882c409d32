// The data exchange helpers, over the running dialog's controls.
#include "ui/backend.h"

namespace {

// The radio buttons of the group that starts at control id, in template
// order: up to the next control that starts a group. Other controls in
// between (frames) take no index.
std::vector<UiControl*> RadioGroup(const DlgTemplate& tmpl, UiWindow* window, int id) {
    std::vector<UiControl*> group;
    bool inside = false;
    for (int i = 0; i < tmpl.controlCount; ++i) {
        const CtlTemplate& c = tmpl.controls[i];
        if (inside && (c.flags & CTL_GROUP)) break;
        if (c.id == id) inside = true;
        if (!inside || c.kind != CtlKind::Radio) continue;
        if (UiControl* radio = UiFindControl(window, c.id)) group.push_back(radio);
    }
    return group;
}

}  // namespace

void DDX_Control(CDataExchange* pDX, int id, CCtl& control) {
    if (control.m_pCtl) return;  // bound by an earlier exchange
    CDialog* dialog = pDX->m_pDlgWnd;
    if (UiControl* c = UiFindControl(dialog->m_pWnd, id)) {
        control.m_pCtl = c;
        dialog->m_bound.push_back(&control);
    }
}

void DDX_Radio(CDataExchange* pDX, int id, int& value) {
    const std::vector<UiControl*> group =
        RadioGroup(pDX->m_pDlgWnd->m_tmpl, pDX->m_pDlgWnd->m_pWnd, id);
    if (pDX->m_bSaveAndValidate) {
        value = -1;
        for (size_t i = 0; i < group.size(); ++i)
            if (UiGetCheck(group[i])) value = static_cast<int>(i);
        return;
    }
    for (size_t i = 0; i < group.size(); ++i) UiSetCheck(group[i], static_cast<int>(i) == value);
}

void DDX_CBString(CDataExchange* pDX, int id, std::string& value) {
    UiControl* combo = UiFindControl(pDX->m_pDlgWnd->m_pWnd, id);
    if (!combo) return;
    if (pDX->m_bSaveAndValidate) {
        const int index = UiComboSelection(combo);
        value = index < 0 ? std::string() : UiComboText(combo, index);
        return;
    }
    if (value.empty()) return;
    const int count = UiComboCount(combo);
    for (int i = 0; i < count; ++i) {
        if (UiComboText(combo, i) == value) {
            UiComboSelect(combo, i);
            return;
        }
    }
}
