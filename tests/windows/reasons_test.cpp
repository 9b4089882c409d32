// PortReason, the one wording of a link failure, on Windows: each step's
// words after the port, and the note for a port another program holds.
#include "appcore/reasons.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/errortext.h"
#include "serial/serial.h"

namespace {

std::string Said(DWORD code) {
    return SystemErrorText(static_cast<int>(code));
}

TEST(WinPortReason, EachStepAfterThePort) {
    struct Case {
        ComFailure failure;
        std::string reason;
    };
    const auto code = [](DWORD c) { return static_cast<int>(c); };
    const Case cases[] = {
        {{}, ""},
        {{COM_STEP_OPEN, COM_SYSTEM_ERROR, code(ERROR_FILE_NOT_FOUND)},
         "COM3: " + Said(ERROR_FILE_NOT_FOUND)},
        {{COM_STEP_OPEN, COM_SYSTEM_ERROR, code(ERROR_ACCESS_DENIED)},
         "COM3: " + Said(ERROR_ACCESS_DENIED) + " (in use by another program)"},
        {{COM_STEP_QUEUES, COM_SYSTEM_ERROR, code(ERROR_GEN_FAILURE)},
         "COM3: set up queues: " + Said(ERROR_GEN_FAILURE)},
        {{COM_STEP_SET_SETTINGS, COM_SYSTEM_ERROR, code(ERROR_GEN_FAILURE)},
         "COM3: apply settings: " + Said(ERROR_GEN_FAILURE)},
        {{COM_STEP_GET_SETTINGS, COM_SYSTEM_ERROR, code(ERROR_INVALID_FUNCTION)},
         "COM3 is not a serial port"},
        {{COM_STEP_READ, COM_TIMED_OUT}, "COM3: read: timed out"},
        {{COM_STEP_WRITE, COM_HUNG_UP, code(ERROR_DEVICE_REMOVED)}, "COM3: the line went away"},
        // Steps only POSIX takes have no words here.
        {{COM_STEP_MODEM_LINES, COM_SYSTEM_ERROR, code(ERROR_GEN_FAILURE)},
         "COM3: " + Said(ERROR_GEN_FAILURE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(PortReason("COM3", c.failure, 57600), c.reason);
    }
}

}  // namespace
