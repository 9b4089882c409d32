#include <windows.h>

#include <string>

#include "cli/reasons.h"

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
