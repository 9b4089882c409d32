#include <windows.h>

#include <string>

#include "cli/reasons.h"

namespace {

std::string SystemText(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!result.empty() &&
           (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}

}  // namespace

std::string PortReason(const std::string& port, const std::string& osText, int code) {
    if (osText.empty()) return "";
    // The link names its step ("open: ..."); for the plain open the port's
    // name alone says enough.
    std::string text = osText;
    if (text.rfind("open: ", 0) == 0) text.erase(0, 6);
    std::string reason = text.find(port) == std::string::npos ? port + ": " + text : text;
    // A COM port is opened exclusively: a refusal means another program has it.
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
        reason += " (in use by another program)";
    return reason;
}

std::string ImageFileReason(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FileReason(path, SystemText(GetLastError()));
    char probe = 0;
    DWORD n = 0;
    const BOOL ok = ReadFile(file, &probe, 1, &n, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) return FileReason(path, SystemText(error));
    return FileReason(path, "not a valid S-record file (a record's checksum is wrong)");
}
