// The application object, file dialogs and text conversions.
#include "ui/win32/uiwin32.h"

#include <commctrl.h>
#include <commdlg.h>

std::wstring UiWide(const char* utf8) {
    if (!utf8 || !*utf8) return {};
    // A source length of -1 makes the count include the terminating NUL: for "abc" n is 4, and the
    // resize below cuts the string back to 3. If the conversion fails, n is 0 and the result is
    // empty.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), n);
    text.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return text;
}

std::string UiUtf8(const wchar_t* text) {
    if (!text || !*text) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return utf8;
}

// Goes through UTF-16, as the system has no direct conversion from UTF-8 to the ANSI code page;
// characters that page lacks come out as a substitute.
std::string UiAnsi(const char* utf8) {
    const std::wstring wide = UiWide(utf8);
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, text.data(), n, nullptr, nullptr);
    text.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return text;
}

int CWinApp::Run(int, char**) {
    // The progress dialog's bar is a common control.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    // Has to come before InitInstance, since a dialog holding a progress bar can't be created
    // until that window class is registered.
    InitCommonControlsEx(&controls);
    InitInstance();
    return 0;
}

int CFileDialog::DoModal() {
    // "label|pattern|...||" becomes the NUL-separated list the system reads.
    std::string filter = UiAnsi(m_strFilter.c_str());
    // Done after UiAnsi, which would stop at the first NUL. "Text|*.txt||" ends up as "Text", NUL,
    // "*.txt", NUL, NUL; the double NUL ends the list.
    for (char& c : filter)
        if (c == '|') c = '\0';
    const std::string title = UiAnsi(m_strTitle.c_str());
    // Starts empty so that the dialog proposes no file name.
    char file[MAX_PATH] = "";

    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = UiTopWindow();
    ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
    // No default extension, and none of the flags that demand an existing
    // file: a typed name comes back as typed.
    ofn.Flags = OFN_EXPLORER | (m_bOpen ? 0u : (m_nFlags & OFN_OVERWRITEPROMPT));
    const BOOL chosen = m_bOpen ? GetOpenFileNameA(&ofn) : GetSaveFileNameA(&ofn);
    // Cancelling and a failed call, such as a path too long for the buffer, both end here, and
    // m_strPath keeps its earlier value.
    if (!chosen) return IDCANCEL;
    m_strPath = file;
    return IDOK;
}
