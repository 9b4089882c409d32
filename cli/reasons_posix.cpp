/*
 * Turns the system's text for a port failure into a reason that names the device and, for some
 * error codes, adds a likely remedy or cause.
 */
#include <grp.h>
#include <sys/stat.h>

#include <cerrno>

#include "cli/reasons.h"
#include "serial/serial.h"

std::string PortReason(const std::string& port, const std::string& osText, int code) {
    if (osText.empty()) return "";
    const std::string device = ComPortPath(port.c_str());
    // The link names its step ("open /dev/ttyUSB0: ..."); for the plain open
    // the device alone says enough.
    std::string text = osText;
    if (text.rfind("open ", 0) == 0) text.erase(0, 5);
    std::string reason = text.find(device) == std::string::npos ? device + ": " + text : text;
    struct stat info {};
    // info is filled only when stat succeeds, and a group id with no entry gives a null owner,
    // which leaves the hint out.
    if (code == EACCES && ::stat(device.c_str(), &info) == 0) {
        if (const group* owner = ::getgrgid(info.st_gid))
            reason += std::string(" (add yourself to the group ") + owner->gr_name + ")";
    } else if (code == EWOULDBLOCK || code == EBUSY) {
        reason += " (in use by another program)";
    }
    return reason;
}
