// The control objects over their Win32 controls. The progress bar's calls are
// real window messages: sent from a worker they wait until the dialog's
// thread has handled them, which is the layer's promise.
#include "ui/win32/uiwin32.h"

#include <commctrl.h>

namespace {

HWND Window(const UiControl* c) { return c ? c->hwnd : nullptr; }

}  // namespace

// The combo box keeps its entries sorted itself (CBS_SORT in the template).
int CComboBox::AddString(const char* text) {
    const HWND combo = Window(m_pCtl);
    if (!combo) return -1;
    const LRESULT index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(UiWide(text).c_str()));
    return index < 0 ? -1 : static_cast<int>(index);
}

int CComboBox::GetCount() const {
    const HWND combo = Window(m_pCtl);
    return combo ? static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0)) : 0;
}

int CComboBox::SetCurSel(int index) {
    const HWND combo = Window(m_pCtl);
    if (!combo) return -1;
    const LRESULT selected = SendMessageW(combo, CB_SETCURSEL, index, 0);
    return selected < 0 ? -1 : static_cast<int>(selected);
}

int CComboBox::GetCurSel() const {
    const HWND combo = Window(m_pCtl);
    if (!combo) return -1;
    const LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    return selected < 0 ? -1 : static_cast<int>(selected);
}

std::string CComboBox::GetLBText(int index) const {
    const HWND combo = Window(m_pCtl);
    if (!combo) return {};
    const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, index, 0);
    if (length < 0) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(combo, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    return UiUtf8(text.c_str());
}

// PBM_SETRANGE holds 16-bit bounds; a transfer's range never goes past 65,535.
void CProgressCtrl::SetRange(int lower, int upper) {
    if (const HWND bar = Window(m_pCtl)) SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
}

int CProgressCtrl::GetPos() const {
    const HWND bar = Window(m_pCtl);
    return bar ? static_cast<int>(SendMessageA(bar, PBM_GETPOS, 0, 0)) : 0;
}

int CProgressCtrl::SetPos(int position) {
    const HWND bar = Window(m_pCtl);
    return bar ? static_cast<int>(SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0)) : 0;
}
