// The open test on Linux. Rates go through termios2, as the link sets them:
// the driver gets the rate as a number and reports what it settled on.
#include "doctor/probe_linux.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// serial_struct keeps its flags in a signed int; the kernel spells them unsigned.
constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);

std::optional<int> ReadMs(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[16] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    int ms = 0;
    if (n <= 0 || std::from_chars(text, text + n, ms).ec != std::errc()) return std::nullopt;
    return ms;
}

// The low-latency request a transfer makes, held while the timer is read,
// then taken back: the setting would outlive the close.
std::optional<int> LatencyWhileLow(int fd, const std::string& latencyFile) {
    struct serial_struct ss {};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return std::nullopt;
    const int before = ss.flags;
    if (!(before & kLowLatency)) {
        ss.flags |= kLowLatency;
        if (ioctl(fd, TIOCSSERIAL, &ss) != 0) return std::nullopt;
    }
    const std::optional<int> ms = latencyFile.empty() ? std::nullopt : ReadMs(latencyFile);
    if (!(before & kLowLatency) && ioctl(fd, TIOCGSERIAL, &ss) == 0) {
        ss.flags = (ss.flags & ~kLowLatency) | (before & kLowLatency);
        ioctl(fd, TIOCSSERIAL, &ss);
    }
    return ms;
}

}  // namespace

DoctorProbe DoctorProbePort(const std::string& device, const std::string& latencyFile,
                            const std::vector<std::uint32_t>& rates) {
    DoctorProbe probe;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        probe.openError = errno;
        probe.exclusive = errno == EBUSY;
        return probe;
    }
    struct termios2 saved {};
    if (ioctl(fd, TCGETS2, &saved) != 0) {
        probe.notTerminal = true;
        ::close(fd);
        return probe;
    }
    // Root opens past the exclusive flag; it still means another holder.
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        probe.exclusive = true;
        ::close(fd);
        return probe;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        probe.openError = errno;
        ::close(fd);
        return probe;
    }
    ioctl(fd, TIOCEXCL);
    for (const std::uint32_t rate : rates) {
        DoctorProbe::Rate result;
        result.asked = rate;
        struct termios2 tio = saved;
        tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
        tio.c_cflag |= static_cast<tcflag_t>(BOTHER | (BOTHER << IBSHIFT));
        tio.c_ispeed = rate;
        tio.c_ospeed = rate;
        if (ioctl(fd, TCSETS2, &tio) != 0 || ioctl(fd, TCGETS2, &tio) != 0)
            result.error = errno;
        else
            result.actual = tio.c_ospeed;
        probe.rates.push_back(result);
    }
    probe.latencyWhileLow = LatencyWhileLow(fd, latencyFile);
    ioctl(fd, TCSETS2, &saved);
    ioctl(fd, TIOCNXCL);
    ::close(fd);
    return probe;
}
