// A link failure in Windows words: the step after the port ("COM3: set up
// queues: ...").
#include <windows.h>

#include "cli/reasons.h"
#include "serial/serial.h"

namespace {

// The words that name a step after the port: "COM3: set up queues: ...".
// The open needs none: the port's name alone says enough.
const char* StepWords(ComStep step) {
    switch (step) {
        case COM_STEP_QUEUES:
            return "set up queues";
        case COM_STEP_GET_SETTINGS:
            return "read settings";
        case COM_STEP_SET_SETTINGS:
            return "apply settings";
        case COM_STEP_PURGE:
            return "purge";
        case COM_STEP_TIMEOUTS:
            return "set time-outs";
        case COM_STEP_EVENTS:
            return "set event mask";
        case COM_STEP_READ:
            return "read";
        case COM_STEP_WRITE:
            return "write";
        default:
            return nullptr;
    }
}

}  // namespace

std::string PortReason(const std::string& port, const ComFailure& failure, std::uint32_t) {
    const std::string text = LinkFailureText(failure);
    if (text.empty()) return "";
    const std::string device = Shown(port);
    // A file or a device that isn't a port opens, then refuses the first
    // request a port answers.
    if (failure.code == ERROR_INVALID_FUNCTION) return device + " is not a serial port";
    if (failure.kind == COM_HUNG_UP) return device + ": " + text;
    std::string reason = device + ": ";
    if (const char* words = StepWords(failure.step)) reason += std::string(words) + ": ";
    reason += text;
    // A COM port is opened exclusively: a refusal means another program has it.
    if (failure.code == ERROR_ACCESS_DENIED || failure.code == ERROR_SHARING_VIOLATION)
        reason += " (in use by another program)";
    return reason;
}
