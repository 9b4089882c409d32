// Claiming a POSIX terminal: the steps ComOpen and ComExamine share, and
// the examination itself.
#include "serial/claim_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/driver_posix.h"
#include "serial/failure.h"
#include "serial/serial.h"

namespace {

void SetError(ComStep step, int code) {
    ComRecordFailure({step, COM_SYSTEM_ERROR, code});
}

// Raw mode: no byte translated, inserted or dropped either way. XON and XOFF
// are data, parity is generated but never checked, a break is ignored rather
// than read as a 0 byte, and the carrier line is ignored.
void MakeRaw(termios* tio, tcflag_t frame) {
    tio->c_iflag &= ~tcflag_t(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                              IXANY | INPCK | IMAXBEL | IUTF8);
    tio->c_iflag |= IGNBRK;
    tio->c_oflag &= ~tcflag_t(OPOST);
    tio->c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | TOSTOP);
    tio->c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    tio->c_cflag |= frame | CREAD | CLOCAL;
    tio->c_cc[VMIN] = 0;
    tio->c_cc[VTIME] = 0;
}

// A sysfs attribute's text, a few bytes at most.
std::optional<std::string> ReadAttribute(const std::string& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    char text[32];
    const ssize_t n = ::read(fd.get(), text, sizeof text);
    if (n < 0) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace

// One and a half stop bits become two: that is what a 16550-style UART sends
// for "two" with a 5-bit word, and the receiving side accepts either.
bool ComFrameFlags(std::uint8_t byteSize, std::uint8_t stopBits, std::uint8_t parity,
                   tcflag_t* flags) {
    tcflag_t f = 0;
    switch (byteSize) {
        case 5:
            f |= CS5;
            break;
        case 6:
            f |= CS6;
            break;
        case 7:
            f |= CS7;
            break;
        case 8:
            f |= CS8;
            break;
        default:
            return false;
    }
    switch (stopBits) {
        case COM_ONESTOPBIT:
            break;
        case COM_ONE5STOPBITS:
        case COM_TWOSTOPBITS:
            f |= CSTOPB;
            break;
        default:
            return false;
    }
    switch (parity) {
        case COM_NOPARITY:
            break;
        case COM_ODDPARITY:
            f |= PARENB | PARODD;
            break;
        case COM_EVENPARITY:
            f |= PARENB;
            break;
        case COM_MARKPARITY:
            f |= PARENB | CMSPAR | PARODD;
            break;
        case COM_SPACEPARITY:
            f |= PARENB | CMSPAR;
            break;
        default:
            return false;
    }
    *flags = f;
    return true;
}

PortClaim::~PortClaim() {
    if (kept_) return;
    if (exclusive) ioctl(fd.get(), TIOCNXCL);
    ComDropLock(lock);
}

void PortClaim::Keep() {
    kept_ = true;
}

bool ComClaim(const std::string& path, tcflag_t frame, const std::vector<std::string>& lockFolders,
              PortClaim* claim, bool lockFile) {
    long holder = 0;
    if ((lockFile ? ComTakeLock(path, lockFolders, &claim->lock, &holder)
                  : ComCheckLock(path, lockFolders, &holder)) != 0) {
        ComRecordFailure({COM_STEP_LOCK, COM_SYSTEM_ERROR, EBUSY, holder});
        return false;
    }
    claim->fd = UniqueFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int fd = claim->fd.get();
    if (fd < 0) {
        SetError(COM_STEP_OPEN, errno);
        return false;
    }
    // Another program's exclusive hold stops others at the open, but not
    // root: asked for here, it is respected by root too, and never cleared
    // by our close.
    if (int held = 0; ioctl(fd, TIOCGEXCL, &held) == 0 && held != 0) {
        SetError(COM_STEP_OPEN, EBUSY);
        return false;
    }
    // TIOCEXCL keeps other programs from opening the device, but not root;
    // the advisory lock also stops a second opener that has the rights.
    // flock() locks the device node, so a symlink to it meets the same lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        SetError(COM_STEP_LOCK, errno);
        return false;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        SetError(COM_STEP_CLAIM, errno);
        return false;
    }
    claim->exclusive = true;
    // DTR and RTS held inactive, first of all: the open raised them, and each
    // setting below costs a USB adapter's driver a request or more, which
    // would leave them up for tens of milliseconds. (A port on Windows is
    // opened with them down.) A device without modem lines (a
    // pseudo-terminal) answers ENOTTY or EINVAL; nothing to hold there.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        SetError(COM_STEP_MODEM_LINES, errno);
        return false;
    }
    if (tcgetattr(fd, &claim->before) != 0) {
        SetError(COM_STEP_GET_SETTINGS, errno);
        return false;
    }
    termios tio = claim->before;
    MakeRaw(&tio, frame);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        SetError(COM_STEP_SET_SETTINGS, errno);
        return false;
    }
    return true;
}

ComExamination ComExamine(const std::string& device, const std::vector<std::uint32_t>& rates,
                          const std::string& latencyFile,
                          const std::vector<std::string>& lockFolders) {
    ComExamination result;
    tcflag_t frame = 0;
    ComFrameFlags(8, COM_ONESTOPBIT, COM_NOPARITY, &frame);
    PortClaim claim;
    // The lock files are asked but left alone: an examination changes
    // nothing, and flock and the exclusive flag hold the port meanwhile.
    if (!ComClaim(device, frame, lockFolders, &claim, false)) {
        result.failure = ComLastFailure();
        return result;
    }
    const int fd = claim.fd.get();
    std::uint32_t rateBefore = 0;
    for (const std::uint32_t rate : rates) {
        ComRateTrial trial;
        trial.asked = rate;
        std::uint32_t found = 0;
        trial.error = ComSetRate(fd, rate, &trial.actual, &found);
        if (result.rates.empty()) rateBefore = found;
        result.rates.push_back(trial);
    }
    const int savedFlags = ComAskLowLatency(fd);
    if (!latencyFile.empty()) result.latencyWhileLow = ReadAttribute(latencyFile);
    if (savedFlags >= 0) ComRestoreFlags(fd, savedFlags);
    // The classic settings carry a rate that was given as a number (the
    // speed code CBAUDEX alone, the kernel's BOTHER) without the number:
    // such a rate goes back by itself, after them. The claim lets go of the
    // rest.
    tcsetattr(fd, TCSANOW, &claim.before);
    if (rateBefore != 0 && (claim.before.c_cflag & CBAUD) == CBAUDEX) {
        std::uint32_t ignored = 0;
        ComSetRate(fd, rateBefore, &ignored);
    }
    ComForgetOpenFailure();
    return result;
}
