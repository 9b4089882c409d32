#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/console.h"
#include "platform/filename_win32.h"

namespace {

// The console's wide call, in pieces well under the 64 KiB that older
// consoles take at once, none ending inside a surrogate pair. False when the
// handle is no console or the console refused.
bool WriteConsoleText(HANDLE handle, const std::wstring& text) {
    constexpr std::size_t kPiece = 8192;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t count = std::min(kPiece, text.size() - at);
        if (at + count < text.size() && IS_HIGH_SURROGATE(text[at + count - 1])) --count;
        DWORD written = 0;
        if (!WriteConsoleW(handle, text.data() + at, static_cast<DWORD>(count), &written,
                           nullptr) ||
            written == 0)
            return false;
        at += written;
    }
    return true;
}

}  // namespace

// Whether a standard handle is a console is GetConsoleMode's answer: a file,
// a pipe and Wine's own redirections have no console mode. The bytes the
// CRT holds for the stream go first, so that the order stays as written.
void WriteText(std::FILE* stream, const std::string& text) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        if (WriteConsoleText(handle, WideFromUtf8(text))) return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}
