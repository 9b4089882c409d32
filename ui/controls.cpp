// The control objects over the backend's controls. CProgressCtrl's calls
// may come from a worker thread: they run on the user-interface thread and
// return once they have.
#include <functional>

#include "ui/backend.h"

// With no control attached this returns -1, the same value as a failed insert.
int CComboBox::AddString(const char* text) {
    return m_pCtl ? UiComboAdd(m_pCtl, text ? text : "") : -1;
}

int CComboBox::GetCount() const {
    return m_pCtl ? UiComboCount(m_pCtl) : 0;
}

int CComboBox::SetCurSel(int index) {
    if (!m_pCtl) return -1;
    // An index outside the list, -1 included, clears the selection and returns -1; with 3 entries,
    // 2 is the highest index accepted.
    if (index < 0 || index >= UiComboCount(m_pCtl)) {
        UiComboSelect(m_pCtl, -1);
        return -1;
    }
    UiComboSelect(m_pCtl, index);
    return index;
}

int CComboBox::GetCurSel() const {
    return m_pCtl ? UiComboSelection(m_pCtl) : -1;
}

std::string CComboBox::GetLBText(int index) const {
    if (!m_pCtl || index < 0 || index >= UiComboCount(m_pCtl)) return {};
    return UiComboText(m_pCtl, index);
}

void CProgressCtrl::SetRange(int lower, int upper) {
    if (UiControl* bar = m_pCtl)
        UiCall([bar, lower, upper] { UiProgressSetRange(bar, lower, upper); });
}

int CProgressCtrl::GetPos() const {
    int position = 0;
    // The local can be captured by reference because UiCall returns only after the lambda has run.
    if (UiControl* bar = m_pCtl) UiCall([bar, &position] { position = UiProgressPos(bar); });
    return position;
}

int CProgressCtrl::SetPos(int position) {
    int previous = 0;
    if (UiControl* bar = m_pCtl) {
        // Reading the old position and setting the new one inside one UiCall keeps other queued
        // calls from coming between them.
        UiCall([bar, position, &previous] {
            previous = UiProgressPos(bar);
            UiProgressSetPos(bar, position);
        });
    }
    return previous;
}
