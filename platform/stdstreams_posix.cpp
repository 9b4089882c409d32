#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/stdstreams.h"

void GuardStandardStreams() {
    const struct {
        int fd;
        int flags;
    } streams[] = {
        {STDIN_FILENO, O_WRONLY},
        {STDOUT_FILENO, O_RDONLY},
        {STDERR_FILENO, O_RDONLY},
    };
    for (const auto& stream : streams) {
        if (::fcntl(stream.fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken, and every one below is open.
        const int fd = ::open("/dev/null", stream.flags | O_NOCTTY);
        // Without /dev/null there is nothing better to do than leave it.
        if (fd >= 0 && fd != stream.fd) ::close(fd);
    }
}
