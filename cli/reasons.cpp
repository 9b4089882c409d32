#include "cli/reasons.h"

#include <system_error>

#include "serial/serial.h"

// PortReason and ImageFileReason ask the system: reasons_posix.cpp, reasons_win32.cpp.

std::string FileReason(const std::string& path, const std::string& osText) {
    return osText.empty() ? "" : path + ": " + osText;
}

std::string StartReason(int code) {
    return "no thread for the transfer: " +
           std::error_code(code, std::generic_category()).message();
}

std::string LockReason(const std::string& port, long holder) {
    return ComPortPath(port.c_str()) + ": in use by process " + std::to_string(holder);
}
