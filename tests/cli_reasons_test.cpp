// PortReason, the one wording of a link failure, on POSIX: each kind of step
// in its place beside the device, and the notes that follow the system's
// text. The device here does not exist, so no group note applies.
// And Shown, which every name and outside string pelmora-cli prints goes
// through.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "cli/reasons.h"
#include "platform/errortext.h"
#include "serial/serial.h"

namespace {

const std::string kDevice = "/dev/pelmora-no-such-port";

std::string Said(int code) {
    return SystemErrorText(code);
}

TEST(PortReason, EachStepInItsPlace) {
    struct Case {
        ComFailure failure;
        std::string reason;
    };
    const Case cases[] = {
        {{}, ""},
        {{COM_STEP_OPEN, COM_SYSTEM_ERROR, ENOENT}, kDevice + ": " + Said(ENOENT)},
        {{COM_STEP_SETTINGS, COM_SYSTEM_ERROR, EINVAL},
         "settings for " + kDevice + ": " + Said(EINVAL)},
        {{COM_STEP_RATE, COM_SYSTEM_ERROR, EINVAL}, "set rate of " + kDevice + ": " + Said(EINVAL)},
        {{COM_STEP_MODEM_LINES, COM_SYSTEM_ERROR, EIO},
         "clear DTR and RTS of " + kDevice + ": " + Said(EIO)},
        // A read or a write names its step after the device.
        {{COM_STEP_READ, COM_TIMED_OUT}, kDevice + ": read: timed out"},
        {{COM_STEP_WRITE, COM_SYSTEM_ERROR, EPIPE}, kDevice + ": write: " + Said(EPIPE)},
        // A lost line is the device's, whichever call noticed.
        {{COM_STEP_WRITE, COM_HUNG_UP, EIO}, kDevice + ": the line went away"},
        // Steps only Windows takes have no words here.
        {{COM_STEP_QUEUES, COM_SYSTEM_ERROR, EIO}, kDevice + ": " + Said(EIO)},
        {{COM_STEP_LOCK, COM_SYSTEM_ERROR, EBUSY, 4242},
         "lock " + kDevice + ": " + Said(EBUSY) + " (in use by another program)"},
        {{COM_STEP_OPEN, COM_SYSTEM_ERROR, EWOULDBLOCK},
         kDevice + ": " + Said(EWOULDBLOCK) + " (in use by another program)"},
        {{COM_STEP_GET_SETTINGS, COM_SYSTEM_ERROR, ENOTTY}, kDevice + " is not a serial port"},
        {{COM_STEP_RATE_INEXACT, COM_SYSTEM_ERROR, EINVAL, 0, 57692},
         kDevice + ": the adapter can't run at 375000 bit/s (its driver offers 57692)"},
        {{COM_STEP_RATE_KEPT, COM_SYSTEM_ERROR, EINVAL, 0, 9600},
         kDevice + ": the adapter can't run at 375000 bit/s (its driver kept 9600)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(PortReason(kDevice, c.failure, 375000), c.reason);
    }
}

TEST(PortReason, ControlCharactersInTheNameAreShown) {
    EXPECT_EQ(PortReason("/dev/a\x1b[2Jb", {COM_STEP_PURGE, COM_SYSTEM_ERROR, EIO}, 57600),
              "purge /dev/a\\x1B[2Jb: " + Said(EIO));
}

// A name keeps every byte but the control characters; text between quotes
// (inspect's header) shows the quote, the backslash and bytes outside ASCII too.
TEST(Shown, EscapesControlCharactersAndBetweenQuotesMore) {
    const std::string text = "a\"b\\c\x09\x7F\xC3\xA9";
    EXPECT_EQ(Shown(text), "a\"b\\c\\x09\\x7F\xC3\xA9");
    EXPECT_EQ(Shown(text, ShownAs::kQuoted), "a\\x22b\\x5Cc\\x09\\x7F\\xC3\\xA9");
}

}  // namespace
