// The serial link on POSIX terminals.
//
// The descriptor stays non-blocking for its whole life: every wait is a poll()
// against a CLOCK_MONOTONIC deadline, which is how the link's fixed read and
// write time-outs are made without VMIN/VTIME (whose inter-byte timer is in
// tenths of a second and has no total limit).
//
// Reads go through a small read-ahead buffer in the port's record: one read()
// takes whatever has arrived, the caller gets what it asked for, and the rest
// waits in order for the next calls, which need no system call while it
// lasts. A reply that comes in one piece then costs one wait and one read,
// however many calls its reader makes.
//
// The table of open ports that ComReleaseAll works from, and what a close
// undoes, are in registry_posix.cpp.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/fd_posix.h"
#include "serial/claim_posix.h"
#include "serial/driver_posix.h"
#include "serial/failure.h"
#include "serial/lock_posix.h"
#include "serial/registry_posix.h"
#include "serial/serial.h"

namespace {

// What a terminal's input buffer holds at most (4096 bytes on Linux): all that
// one read can find waiting.
constexpr std::uint32_t kReadAhead = 4096;

}  // namespace

struct COMPORT {
    int fd;
    int savedFlags;  // the driver's serial flags before ComOpen, -1 when unchanged
    PortLock lock;
    // Bytes taken from the driver beyond what a read asked for, in the order
    // they came: ahead[aheadFirst, aheadEnd). Reads are served from here first.
    std::uint32_t aheadFirst = 0;
    std::uint32_t aheadEnd = 0;
    // The last refill took all the room it offered, so the driver may hold
    // more; otherwise it had nothing left at that moment, and a read that
    // must go to the line waits for the line before reading.
    bool mayHoldMore = false;
    std::uint8_t ahead[kReadAhead] = {};
};

namespace {

// Records a failed system call of `step`.
void SetError(ComStep step, int code) {
    ComRecordFailure({step, COM_SYSTEM_ERROR, code});
}

void SetTimeout(ComStep step) {
    ComRecordFailure({step, COM_TIMED_OUT});
}

void SetHangUp(ComStep step, int code = 0) {
    ComRecordFailure({step, COM_HUNG_UP, code});
}

// A read or write that failed: the errors a terminal gives once its device
// is gone (an adapter pulled, a pseudo-terminal's far end closed) are a lost
// line like a hang-up, whichever call noticed first.
void SetTransferError(ComStep step, int code) {
    if (code == EIO || code == ENXIO || code == ENODEV)
        SetHangUp(step, code);
    else
        SetError(step, code);
}

std::int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// When a write of `count` bytes starting now must be done.
std::int64_t WriteDeadline(std::uint32_t count) {
    return NowMs() + std::int64_t{COM_WRITE_PER_BYTE_MS} * count + COM_WRITE_BASE_MS;
}

// The time-outs of one read: the whole of it within COM_READ_BASE_MS and
// COM_READ_PER_BYTE_MS a byte of its start, and each byte after the first
// within COM_INTER_BYTE_MS of the one before, never beyond the whole read's
// limit.
class ReadDeadline {
public:
    ReadDeadline(std::int64_t startMs, std::uint32_t count)
        : total_(startMs + COM_READ_BASE_MS + std::int64_t{COM_READ_PER_BYTE_MS} * count),
          next_(total_) {}
    // Bytes came at `nowMs`: the next is due within the interval.
    void Arrived(std::int64_t nowMs) { next_ = std::min(total_, nowMs + COM_INTER_BYTE_MS); }
    std::int64_t next() const { return next_; }

private:
    std::int64_t total_;
    std::int64_t next_;
};

// Serves a read from the read-ahead buffer: up to `count` bytes into `dest`.
// Returns how many.
std::uint32_t TakeAhead(COMPORT* port, std::uint8_t* dest, std::uint32_t count) {
    const std::uint32_t n = std::min(count, port->aheadEnd - port->aheadFirst);
    if (n == 0) return 0;
    std::memcpy(dest, port->ahead + port->aheadFirst, n);
    port->aheadFirst += n;
    return n;
}

// Forgets what was read ahead: a purge's bytes, or a lost line's, which no
// later read may return.
void DropAhead(COMPORT* port) {
    port->aheadFirst = port->aheadEnd = 0;
    port->mayHoldMore = false;
}

// How a wait for the line ended.
enum class Waited { kReady, kTimedOut, kFailed, kHungUp };

// Waits for `events` until `deadlineMs`; kFailed leaves errno set.
Waited WaitFor(int fd, short events, std::int64_t deadlineMs) {
    for (;;) {
        std::int64_t left = deadlineMs - NowMs();
        if (left <= 0) return Waited::kTimedOut;
        pollfd p{fd, events, 0};
        // A long write's deadline can lie beyond what poll() takes at once.
        int r = poll(&p, 1, int(std::min<std::int64_t>(left, 60000)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Waited::kFailed;
        }
        if (r == 0) continue;  // the loop head decides whether the deadline has passed
        // A hang-up ends the wait even with bytes still queued: the far end is
        // gone, and the read fails as a whole anyway.
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return Waited::kHungUp;
        if (p.revents & events) return Waited::kReady;
    }
}

// Records why a wait of a read or a write ended without the line ready: one
// ladder for both ways, so each ending reads the same whichever way the
// bytes were going.
void SetWaitFailure(ComStep step, Waited waited) {
    if (waited == Waited::kTimedOut)
        SetTimeout(step);
    else if (waited == Waited::kHungUp)
        SetHangUp(step);
    else
        SetError(step, errno);
}

// Reads from the line what the buffer could not serve, dest[*got, count),
// within the read's time-outs, and keeps what comes beyond it in the buffer.
// False, with the failure recorded, when the line fails or time runs out;
// *got then counts the bytes that did arrive.
bool WaitAndRefill(COMPORT* port, std::uint8_t* dest, std::uint32_t count, std::uint32_t* got) {
    const std::int64_t start = NowMs();
    ReadDeadline deadline(start, count);
    // Bytes from the buffer were in before the call began, as bytes waiting
    // in the driver would be: the interval to the next one runs from here.
    if (*got > 0) deadline.Arrived(start);
    // An empty buffer after a refill that left room means the driver had
    // nothing more then either: wait first rather than read nothing.
    bool readFirst = port->mayHoldMore;
    for (;;) {
        if (!readFirst) {
            const Waited waited = WaitFor(port->fd, POLLIN, deadline.next());
            if (waited != Waited::kReady) {
                SetWaitFailure(COM_STEP_READ, waited);
                return false;
            }
        }
        readFirst = false;
        // Whatever has arrived, up to the buffer's size: the caller's bytes
        // straight into its own memory, the rest into the (now empty) buffer.
        const std::uint32_t want = count - *got;
        iovec parts[2] = {{dest + *got, want}, {port->ahead, kReadAhead}};
        ssize_t n = readv(port->fd, parts, 2);
        if (n > 0) {
            const auto in = std::uint32_t(n);
            port->mayHoldMore = in == want + kReadAhead;
            if (in < want) {
                *got += in;
                deadline.Arrived(NowMs());
                continue;
            }
            port->aheadFirst = 0;
            port->aheadEnd = in - want;
            *got = count;
            return true;
        }
        // With VMIN and VTIME 0 an empty terminal reads 0 rather than EAGAIN,
        // and a hung-up one reads 0 as well: the wait tells the two apart.
        if (n < 0 && errno == EINTR) {
            readFirst = true;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            SetTransferError(COM_STEP_READ, errno);
            return false;
        }
    }
}

}  // namespace

COMPORT* ComBackendOpen(const std::vector<std::string>& lockFolders, const char* name,
                        std::uint32_t baudRate, std::uint8_t byteSize, std::uint8_t stopBits,
                        std::uint8_t parity) {
    const std::string path = ComPortPath(name);
    tcflag_t frame = 0;
    if (!ComFrameFlags(byteSize, stopBits, parity, &frame) || baudRate == 0) {
        SetError(COM_STEP_SETTINGS, EINVAL);
        return nullptr;
    }

    // The claim is ComOpen's and ComExamine's alike (claim_posix.cpp).
    PortClaim claim;
    if (!ComClaim(path, frame, lockFolders, &claim)) return nullptr;
    const int fd = claim.fd.get();

    std::uint32_t actual = 0;
    std::uint32_t before = 0;
    if (int e = ComSetRate(fd, baudRate, &actual, &before); e != 0) {
        SetError(COM_STEP_RATE, e);
        return nullptr;
    }
    // Beyond the tolerance the adapter can't run the rate: the driver offers
    // another, or the chip refused and the driver kept the old.
    if (!ComRateWithinTolerance(baudRate, actual)) {
        const bool kept = actual == before;
        ComRecordFailure({kept ? COM_STEP_RATE_KEPT : COM_STEP_RATE_INEXACT, COM_SYSTEM_ERROR,
                          EINVAL, 0, actual});
        return nullptr;
    }

    const int savedFlags = ComAskLowLatency(fd);

    if (tcflush(fd, TCIOFLUSH) != 0) {
        SetError(COM_STEP_PURGE, errno);
        return nullptr;
    }

    auto* port = new (std::nothrow) COMPORT{fd, savedFlags, claim.lock};
    if (!port) {
        if (savedFlags >= 0) ComRestoreFlags(fd, savedFlags);
        SetError(COM_STEP_OPEN, ENOMEM);
        return nullptr;
    }
    claim.fd.release();
    claim.Keep();
    ComRememberPort(port->fd, port->savedFlags, port->lock);
    return port;
}

void ComBackendClose(COMPORT* port) {
    ComForgetPort(port->fd);
    ComUndoOpen(port->fd, port->savedFlags, port->lock);
    close(port->fd);
    delete port;
}

std::string ComPortPath(const char* name) {
    return ComPortPathIn(name, "", ComVirtualPortDir());
}

std::string ComPortPathIn(const char* name, const std::string& root, const std::string& virtualDir,
                          ComPortDirFault* ignored, std::string* culprit) {
    if (ignored) *ignored = COM_PORT_DIR_OK;
    if (std::strchr(name, '/')) return name;
    std::string device = std::string("/dev/") + name;
    struct stat info {};
    if (*name == 0 || lstat((root + device).c_str(), &info) == 0) return device;
    std::string registered = virtualDir + "/" + name;
    if (virtualDir.empty() || lstat(registered.c_str(), &info) != 0) return device;
    std::string folder;
    const ComPortDirFault fault = ComCheckVirtualPortDir(virtualDir, &folder);
    if (fault == COM_PORT_DIR_OK) return registered;
    if (ignored) *ignored = fault;
    if (culprit) *culprit = folder;
    return device;
}

int ComWrite(COMPORT* port, const std::uint8_t* data, std::uint32_t count) {
    const std::int64_t deadline = WriteDeadline(count);
    std::uint32_t sent = 0;
    auto fail = [&] {
        // A line found gone keeps nothing for later reads either.
        if (ComLastFailure().kind == COM_HUNG_UP) DropAhead(port);
        ComTraceFailure(data, sent, count);
        return -1;
    };
    while (sent < count) {
        ssize_t n = write(port->fd, data + sent, count - sent);
        if (n > 0) {
            sent += std::uint32_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            SetTransferError(COM_STEP_WRITE, errno);
            return fail();
        }
        // The output queue is full: wait until the driver takes more.
        const Waited waited = WaitFor(port->fd, POLLOUT, deadline);
        if (waited != Waited::kReady) {
            SetWaitFailure(COM_STEP_WRITE, waited);
            return fail();
        }
    }
    ComTraceNote(COM_TRACE_WRITE, data, count);
    return 0;
}

int ComRead(COMPORT* port, std::uint8_t* dest, std::uint32_t count) {
    // What was read ahead goes first; a read it satisfies needs neither the
    // clock nor the driver.
    std::uint32_t got = TakeAhead(port, dest, count);
    if (got < count && !WaitAndRefill(port, dest, count, &got)) {
        // The trace hears of the bytes that did arrive, though the caller
        // doesn't.
        ComTraceFailure(dest, got, count);
        return -1;
    }
    ComTraceNote(COM_TRACE_READ, dest, count);
    return 0;
}

bool ComLineLost(COMPORT* port) {
    pollfd p{port->fd, POLLOUT, 0};
    int r;
    do r = poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    const bool lost = r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    // From here every read fails at once, even one the buffer could serve.
    if (lost) DropAhead(port);
    return lost;
}

void ComPurge(COMPORT* port) {
    ComTraceNote(COM_TRACE_PURGE);
    DropAhead(port);
    tcflush(port->fd, TCIOFLUSH);
}
