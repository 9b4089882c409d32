// Alone in its file: <asm/termbits.h>, which declares termios2, redefines what
// <termios.h> declares, and the other helpers use <termios.h>.
#include "tests/support/line_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

bool ReadLineRate(int fd, LineRate* rate) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    rate->output = tio.c_ospeed;
    rate->input = tio.c_ispeed;
    return true;
}
