// The Win32 backend's own declarations: the window of a running dialog and
// the handle of one control. Only ui/win32/*.cpp include this.
//
// ui.h comes before <windows.h>: the layer's IDOK, IDCANCEL and
// OFN_OVERWRITEPROMPT are enumerators with the values of the system's macros,
// which would turn them into numbers if they were defined first.
#pragma once

#include "ui/ui.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// The A/W macros of these names would rename the layer's member functions.
#undef MessageBox
#undef SetWindowText

struct UiControl {
    HWND hwnd;
};

class UiDialog {
public:
    explicit UiDialog(CDialog& owner) : m_owner(owner) {}
    ~UiDialog();
    UiDialog(const UiDialog&) = delete;
    UiDialog& operator=(const UiDialog&) = delete;

    // Runs the dialog from the resource template of the owner's id; returns
    // EndDialog's code.
    int Run(HWND ownerWindow);
    void Bind(CCtl& control, HWND hwnd);
    void AppendToSystemMenu(unsigned id, const std::string& text);
    void ApplyIcon();

    HWND hwnd = nullptr;
    HICON icon = nullptr;
    // Set by PostClose just before it posts WM_CLOSE: that close is the
    // worker's hand-back (OnClose); any other WM_CLOSE is the user's (OnCancel).
    std::atomic<bool> closePosted{false};

private:
    static INT_PTR CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    bool PaintMinimised();

    CDialog& m_owner;
    std::vector<std::unique_ptr<UiControl>> m_controls;
    std::vector<CCtl*> m_bound;
};

// The running dialog on top, the owner of the next dialog, file dialog or
// message box; null when none runs.
HWND UiTopWindow();

// Text at the system's boundary: the layer speaks UTF-8, the wide calls take
// UTF-16 and the ANSI calls the system's code page.
std::wstring UiWide(const char* utf8);
std::string UiUtf8(const wchar_t* text);
std::string UiAnsi(const char* utf8);
