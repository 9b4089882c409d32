/* Preloaded into a pelmora-cli child to make its save slow enough to be
 * interrupted: each fsync announces itself on stderr, then takes half a
 * second before doing its work. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

int fsync(int fd) {
    static const char note[] = "slow fsync\n";
    static int (*real)(int);
    const struct timespec pause = {0, 500 * 1000 * 1000};
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    (void)!write(STDERR_FILENO, note, sizeof note - 1);
    nanosleep(&pause, NULL);
    return real(fd);
}
