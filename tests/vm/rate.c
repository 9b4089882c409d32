/* The line rate a serial driver holds, as TCGETS2 reports it
 * (termios2.c_ospeed), so the QEMU test bed can see what ftdi_sio was told
 * while pelmora-cli holds the port. With RATE it first sets both directions
 * to RATE (BOTHER), as pelmora does, so an earlier run's rate can't linger.
 * Opened read-only and non-blocking: it waits for no carrier, and root passes
 * the port's exclusive flag. Built static, so the guest needs no C library
 * for it.
 *
 *   rate /dev/ttyUSB0         -> 57600
 *   rate /dev/ttyUSB0 9600    -> 9600
 */
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: rate DEVICE [RATE]\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    struct termios2 tio;
    memset(&tio, 0, sizeof tio);
    if (ioctl(fd, TCGETS2, &tio) != 0) {
        perror("TCGETS2");
        return 1;
    }
    if (argc == 3) {
        tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
        tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
        tio.c_ispeed = tio.c_ospeed = (speed_t)strtoul(argv[2], NULL, 10);
        if (ioctl(fd, TCSETS2, &tio) != 0 || ioctl(fd, TCGETS2, &tio) != 0) {
            perror("TCSETS2");
            return 1;
        }
    }
    printf("%u\n", tio.c_ospeed);
    close(fd);
    return 0;
}
