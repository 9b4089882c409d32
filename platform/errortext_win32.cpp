#include <windows.h>

#include "platform/errortext.h"
#include "platform/filename_win32.h"

// The wide call, made UTF-8 like every other text of the program: the ANSI
// one would hand back the system's code page, which a name beside it in the
// same line isn't in.
std::string SystemErrorText(int code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = n && text ? Utf8FromWide(text) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!result.empty() &&
           (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}
