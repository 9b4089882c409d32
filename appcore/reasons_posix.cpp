// A link failure's POSIX words (appcore/reasons.h): the step before the device
// ("set rate of /dev/ttyUSB0: ..."), and the group to join for a port
// refused for permission.
#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "appcore/reasons.h"

namespace {

// The groups that distributions give their serial devices to, for users to
// join; a device owned by another group (root's, say) is not one that a
// user is meant to reach by joining it.
bool IsSerialGroup(const char* name) {
    return std::strcmp(name, "dialout") == 0 || std::strcmp(name, "uucp") == 0;
}

}  // namespace

// A regular file, a FIFO or /dev/null opens, then refuses the terminal's
// first request.
bool IsNotAPortError(int code) {
    return code == ENOTTY;
}

bool IsHeldElsewhereError(int code) {
    return code == EWOULDBLOCK || code == EBUSY;
}

// The step's words go before the device, but for a read or a write, which
// name their step after it.
std::string StepAndDevice(ComStep step, const std::string& device) {
    const char* words = LinkStepWordsOf(step).posix;
    if (!words) return device;
    if (step == COM_STEP_READ || step == COM_STEP_WRITE) return device + ": " + words;
    return words + (" " + device);
}

std::string JoinGroupHint(const std::string& path, int code) {
    struct stat info {};
    if (code != EACCES || ::stat(path.c_str(), &info) != 0) return "";
    const group* owner = ::getgrgid(info.st_gid);
    if (!owner || !IsSerialGroup(owner->gr_name)) return "";
    return std::string(" (add yourself to the group ") + owner->gr_name + ")";
}
