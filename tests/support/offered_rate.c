/* Linked into the window's tests alone: stands in for an adapter whose
 * driver can't make a rate and settles on another, as a CP2102 settles on
 * 460800 when asked for 375000. The program's own ioctl calls reach this one
 * first (an executable's definition comes before the C library's); while
 * pelmora_offered_rate is 0 it only passes them on. */
#define _GNU_SOURCE
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <dlfcn.h>
#include <stdarg.h>

unsigned pelmora_refused_rate = 0;
unsigned pelmora_offered_rate = 0;

int ioctl(int fd, unsigned long request, ...) {
    static int (*real)(int, unsigned long, ...);
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (!real) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    if (request == TCSETS2 && pelmora_offered_rate != 0 &&
        ((const struct termios2*)arg)->c_ospeed == pelmora_refused_rate) {
        struct termios2 settled = *(const struct termios2*)arg;
        settled.c_ospeed = pelmora_offered_rate;
        settled.c_ispeed = pelmora_offered_rate;
        return real(fd, request, &settled);
    }
    return real(fd, request, arg);
}
