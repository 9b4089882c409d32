// A link failure's Windows words (appcore/reasons.h): the step after the port
// ("COM3: set up queues: ...").
#include <windows.h>

#include "appcore/reasons.h"

// A file or a device that isn't a port opens, then refuses the first
// request a port answers.
bool IsNotAPortError(int code) {
    return code == ERROR_INVALID_FUNCTION;
}

// A COM port is opened exclusively: a refusal means another program has it.
bool IsHeldElsewhereError(int code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

std::string StepAndDevice(ComStep step, const std::string& device) {
    const char* words = LinkStepWordsOf(step).windows;
    return words ? device + ": " + words : device;
}

// Access to a COM port is no group's to give.
std::string JoinGroupHint(const std::string&, int) {
    return "";
}
