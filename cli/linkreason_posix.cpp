// A link failure in POSIX words: the step before the device ("set rate of
// /dev/ttyUSB0: ..."), and the group to join for a port refused for
// permission.
#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "cli/reasons.h"
#include "serial/serial.h"

namespace {

// The words that name a step before the device: "set rate of /dev/ttyUSB0".
// The open needs none (the device alone says enough), and a read or write
// names its step after the device.
const char* StepWords(ComStep step) {
    switch (step) {
        case COM_STEP_SETTINGS:
            return "settings for";
        case COM_STEP_LOCK:
            return "lock";
        case COM_STEP_CLAIM:
            return "claim";
        case COM_STEP_GET_SETTINGS:
            return "get settings of";
        case COM_STEP_SET_SETTINGS:
            return "set settings of";
        case COM_STEP_RATE:
            return "set rate of";
        case COM_STEP_MODEM_LINES:
            return "clear DTR and RTS of";
        case COM_STEP_PURGE:
            return "purge";
        default:
            return nullptr;
    }
}

// The groups that distributions give their serial devices to, for users to
// join; a device owned by another group (root's, say) is not one that a
// user is meant to reach by joining it.
bool IsSerialGroup(const char* name) {
    return std::strcmp(name, "dialout") == 0 || std::strcmp(name, "uucp") == 0;
}

}  // namespace

std::string PortReason(const std::string& port, const ComFailure& failure, std::uint32_t rate) {
    const std::string text = LinkFailureText(failure);
    if (text.empty()) return "";
    const std::string path = ComPortPath(port.c_str());
    const std::string device = Shown(path);
    // A regular file, a FIFO or /dev/null opens, then refuses the terminal's
    // first request.
    if (failure.code == ENOTTY) return device + " is not a serial port";
    if (failure.kind == COM_HUNG_UP) return device + ": " + text;
    if (failure.step == COM_STEP_RATE_INEXACT || failure.step == COM_STEP_RATE_KEPT)
        return device + ": " + RateReason(rate, failure);
    std::string reason;
    if (failure.step == COM_STEP_READ || failure.step == COM_STEP_WRITE) {
        reason = device + (failure.step == COM_STEP_READ ? ": read: " : ": write: ") + text;
    } else if (const char* words = StepWords(failure.step)) {
        reason = std::string(words) + " " + device + ": " + text;
    } else {
        reason = device + ": " + text;
    }
    struct stat info {};
    if (failure.code == EACCES && ::stat(path.c_str(), &info) == 0) {
        if (const group* owner = ::getgrgid(info.st_gid); owner && IsSerialGroup(owner->gr_name))
            reason += std::string(" (add yourself to the group ") + owner->gr_name + ")";
    } else if (failure.code == EWOULDBLOCK || failure.code == EBUSY) {
        reason += " (in use by another program)";
    }
    return reason;
}
