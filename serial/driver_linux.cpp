// Linux driver requests. Line rates go through termios2: the driver gets the
// rate as a number (BOTHER) and picks its divisor itself, so standard and
// custom rates take one path.
//
// Only kernel headers for the terminal types here: <asm/termbits.h>
// redefines what <termios.h> declares.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "serial/driver_posix.h"

int ComSetRate(int fd, std::uint32_t rate, std::uint32_t* actual, std::uint32_t* before) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
    if (before) *before = tio.c_ospeed;
    // Output and input rates both as numbers; the input bits sit above IBSHIFT.
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= static_cast<tcflag_t>(BOTHER | (BOTHER << IBSHIFT));
    tio.c_ispeed = rate;
    tio.c_ospeed = rate;
    if (ioctl(fd, TCSETS2, &tio) != 0) return errno;
    // The driver may round to the nearest rate it can make (cp210x, pl2303),
    // or, refused by the chip, keep the rate it had (ch341); or report what
    // it was asked whatever the chip made of it (cdc_acm). The caller judges.
    if (ioctl(fd, TCGETS2, &tio) != 0) return errno;
    *actual = tio.c_ospeed;
    return 0;
}

namespace {

// serial_struct keeps its flags in a signed int; the kernel spells them unsigned.
constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);

}  // namespace

int ComAskLowLatency(int fd) {
    struct serial_struct ss {};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0 || (ss.flags & kLowLatency)) return -1;
    const int before = ss.flags;
    ss.flags |= kLowLatency;
    return ioctl(fd, TIOCSSERIAL, &ss) == 0 ? before : -1;
}

void ComRestoreFlags(int fd, int flags) {
    struct serial_struct ss {};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
    ss.flags = (ss.flags & ~kLowLatency) | (flags & kLowLatency);
    ioctl(fd, TIOCSSERIAL, &ss);
}
