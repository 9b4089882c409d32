#include "cli/reasons.h"

// PortReason and ImageFileReason ask the system: reasons_posix.cpp, reasons_win32.cpp.

std::string FileReason(const std::string& path, const std::string& osText) {
    return osText.empty() ? "" : path + ": " + osText;
}
