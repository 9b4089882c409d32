// What a person sees of a program's windows, for scripts that drive it from
// outside (scripts/package-test clicks through the installer with xdotool):
//
//   pelmora-window-text TITLE
//
// prints, for each visible top-level window whose title is TITLE (trailing
// spaces aside: an installer's title gains one past its first page), a line
// "window: TITLE" and then the text of each of its visible controls, one a
// line, in UTF-8; a check box or radio button's line begins with "[x] " or
// "[ ] ". Exits 1 when no such window is shown.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/filename_win32.h"

namespace {

std::string TextOf(HWND window) {
    wchar_t text[1024] = L"";
    GetWindowTextW(window, text, 1024);
    return Utf8FromWide(text);
}

bool IsCheck(HWND control) {
    wchar_t kind[32] = L"";
    GetClassNameW(control, kind, 32);
    if (lstrcmpiW(kind, L"Button") != 0) return false;
    const LONG_PTR type = GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON ||
           type == BS_AUTORADIOBUTTON;
}

BOOL CALLBACK Control(HWND control, LPARAM) {
    if (!IsWindowVisible(control)) return TRUE;
    std::string line = TextOf(control);
    if (IsCheck(control))
        line = (SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? "[x] " : "[ ] ") + line;
    if (!line.empty()) std::printf("%s\n", line.c_str());
    return TRUE;
}

struct Search {
    std::string title;
    int found = 0;
};

BOOL CALLBACK TopLevel(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    std::string title = TextOf(window);
    title.erase(title.find_last_not_of(' ') + 1);
    if (!IsWindowVisible(window) || title != search->title) return TRUE;
    ++search->found;
    std::printf("window: %s\n", search->title.c_str());
    EnumChildWindows(window, Control, 0);
    return TRUE;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count != 2) {
        std::fprintf(stderr, "usage: pelmora-window-text TITLE\n");
        return 64;
    }
    Search search;
    search.title = Utf8FromWide(arguments[1]);
    EnumWindows(TopLevel, reinterpret_cast<LPARAM>(&search));
    std::fflush(stdout);
    return search.found > 0 ? 0 : 1;
}
