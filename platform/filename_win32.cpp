/*
 * Converts names between UTF-8 and UTF-16 and opens files through the wide calls. Each conversion
 * asks the system twice, first without a buffer to learn the length, then to fill a string of that
 * size. The functions that take a path run it through WideFromUtf8 first.
 */
#include "platform/filename_win32.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform/filename.h"

std::wstring WideFromUtf8(const std::string& utf8) {
    // The system call treats a length of 0 as an error, so empty text returns here.
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8FromWide(const wchar_t* wide) {
    if (!wide || !*wide) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
    // With -1 as the length, n counts the closing NUL, which is cut here: "abc" gives n = 4 and
    // keeps 3.
    utf8.resize(static_cast<size_t>(n > 0 ? n - 1 : 0));
    return utf8;
}

std::string Utf8FromWide(const wchar_t* wide, std::size_t length) {
    if (!wide || length == 0 || length > 0x10000) return {};
    const int count = static_cast<int>(length);
    // An explicit length adds no NUL to the count, so nothing is cut afterwards.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, count, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

int FileOpenForReading(const char* path) {
    // Binary: text mode would turn CR LF into LF and make the bytes read
    // disagree with the file's length.
    return ::_wopen(WideFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

std::FILE* FileOpenStream(const char* path, const char* mode) {
    return ::_wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
}

std::filesystem::path FileSystemPath(const std::string& path) {
    return WideFromUtf8(path);
}
