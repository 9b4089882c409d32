#include "sim/line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "serial/driver_posix.h"
#include "serial/serial.h"

namespace {

// Reads errno, so it must be called before anything else can change it.
std::string SystemError(const std::string& step) {
    return step + ": " + std::strerror(errno);
}

bool MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // A blocking read returns as soon as one byte is there, with no timer.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Makes one folder if it is missing; whether it may be used is the port
// list's own check (ComCheckVirtualPortDir), asked once both exist.
bool MakeFolder(const std::string& path, std::string* error) {
    // Something already at the path is accepted here, even if it isn't a folder.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = SystemError("create " + path);
        return false;
    }
    return true;
}

void SleepUntil(timespec when) {
    // The deadline is absolute, so starting again after a signal doesn't lengthen the wait; a time
    // already past returns at once.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
    }
}

timespec PlusNs(timespec t, std::uint64_t ns) {
    const std::uint64_t sum = static_cast<std::uint64_t>(t.tv_nsec) + ns % 1000000000;
    t.tv_sec += static_cast<time_t>(ns / 1000000000 + sum / 1000000000);
    t.tv_nsec = static_cast<long>(sum % 1000000000);
    return t;
}

// a - b in nanoseconds, 0 when a is not after b.
std::uint64_t NsAfter(const timespec& a, const timespec& b) {
    const long long ns =
        (static_cast<long long>(a.tv_sec) - b.tv_sec) * 1000000000LL + (a.tv_nsec - b.tv_nsec);
    return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// Writes all bytes, waiting up to a second at a time for room. False on a
// line failure; bytes nobody takes are dropped.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, data, count);
        if (n > 0) {
            data += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // There is no room now, so wait for some. A signal restarts the full second.
        pollfd p{fd, POLLOUT, 0};
        int r;
        while ((r = poll(&p, 1, 1000)) < 0 && errno == EINTR) {
        }
        if (r == 0) return true;  // nobody reads: the rest is lost on the way
        if (r < 0 || (p.revents & (POLLERR | POLLNVAL))) return false;
    }
    return true;
}

}  // namespace

bool OpenPty(Line* line, std::string* error) {
    UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.get() < 0) {
        *error = SystemError("open a pseudo-terminal");
        return false;
    }
    char name[128];
    if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
        ptsname_r(master.get(), name, sizeof name) != 0) {
        *error = SystemError("set up the pseudo-terminal");
        return false;
    }
    // Raw before anyone opens the slave, so no byte is echoed or translated.
    if (!MakeRaw(master.get())) {
        *error = SystemError("configure the pseudo-terminal");
        return false;
    }
    // Holding the slave open ourselves keeps the master from seeing a hangup each time a client
    // closes the port.
    UniqueFd keeper(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (keeper.get() < 0 || !MakeRaw(keeper.get()) || !SetNonBlocking(master.get())) {
        *error = SystemError(std::string("open ") + name);
        return false;
    }
    // The line is filled in after the last step that can fail, so on failure it is left as it was.
    line->fd = std::move(master);
    line->keeper = std::move(keeper);
    line->path = name;
    return true;
}

bool OpenSerial(const std::string& path, std::uint32_t baud, Line* line, std::string* error) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and later makes a full output buffer
    // return EAGAIN instead of blocking.
    UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        *error = SystemError("open " + path);
        return false;
    }
    termios tio{};
    if (tcgetattr(fd.get(), &tio) != 0) {
        *error = SystemError("configure " + path);
        return false;
    }
    cfmakeraw(&tio);
    // Eight data bits, no parity and one stop bit make ten bits per byte with the start bit, the
    // figure SendAnswer's timing uses. cfmakeraw leaves the stop bits and hardware flow control
    // alone, so they are cleared here.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    if (tcsetattr(fd.get(), TCSANOW, &tio) != 0) {
        *error = SystemError("configure " + path);
        return false;
    }
    std::uint32_t actual = 0;
    // The error number is the return value, so the message is made from e and not from errno.
    if (const int e = ComSetRate(fd.get(), baud, &actual); e != 0) {
        *error = "set " + path + " to " + std::to_string(baud) + " bit/s: " + std::strerror(e);
        return false;
    }
    // Throws away bytes that were queued before the new settings and rate took effect.
    tcflush(fd.get(), TCIOFLUSH);
    line->fd = std::move(fd);
    line->path = path;
    return true;
}

bool SymlinkGuard::Create(const std::string& target, const std::string& link, std::string* error) {
    struct stat st {};
    // Replaces a leftover link, even one whose target is gone, since lstat doesn't follow it. An
    // ordinary file there is kept, and symlink then fails.
    if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0) {
        *error = SystemError("create the link " + link);
        return false;
    }
    // Set after success alone, so Remove can't delete a link that this object didn't create.
    link_ = link;
    return true;
}

void SymlinkGuard::Remove() {
    if (!link_.empty()) unlink(link_.c_str());
    link_.clear();
}

namespace {

// Holds the folder's lock file for a registration's change.
class FolderLock {
public:
    explicit FolderLock(const std::string& dir)
        : fd_(open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (fd_.get() >= 0) {
            while (flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    bool held() const { return fd_.get() >= 0; }  // the lock goes with the descriptor

private:
    UniqueFd fd_;
};

// The process ID in a registration's file; 0 when there is none to read.
long RecordedPid(const std::string& file) {
    std::ifstream in(file);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return 0;
    return pid;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Whether what stands under a name is still in use: the file names a
// running process, or (without a file) the link leads somewhere.
bool InUse(const std::string& link, const std::string& record) {
    if (Exists(record)) {
        const long pid = RecordedPid(record);
        return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    }
    struct stat st {};
    return Exists(link) && stat(link.c_str(), &st) == 0;
}

}  // namespace

bool PortRegistration::Create(const std::string& dir, const std::string& target,
                              std::string* error) {
    Remove();
    FolderLock lock(dir);
    if (!lock.held()) {
        *error = SystemError("lock " + dir + "/.lock");
        return false;
    }
    for (unsigned n = 1;; ++n) {
        const std::string name = COM_SIM_PORT_PREFIX + std::to_string(n);
        const std::string link = dir + "/" + name;
        const std::string record = dir + "/" + ComSimPidFileName(name);
        if (InUse(link, record)) continue;
        unlink(link.c_str());
        unlink(record.c_str());
        // The file first, whole (written aside and renamed in), so that the
        // link is never seen without it.
        const std::string partial = record + ".new";
        {
            std::ofstream out(partial, std::ios::trunc);
            out << getpid() << '\n';
            if (!out.flush()) {
                *error = SystemError("write " + partial);
                unlink(partial.c_str());
                return false;
            }
        }
        if (rename(partial.c_str(), record.c_str()) != 0) {
            *error = SystemError("write " + record);
            unlink(partial.c_str());
            return false;
        }
        if (symlink(target.c_str(), link.c_str()) != 0) {
            *error = SystemError("create the link " + link);
            unlink(record.c_str());
            return false;
        }
        dir_ = dir;
        name_ = name;
        return true;
    }
}

void PortRegistration::Remove() {
    if (name_.empty()) return;
    // Under the lock, so a sim taking the number after us finds it whole.
    FolderLock lock(dir_);
    unlink((dir_ + "/" + name_).c_str());
    unlink((dir_ + "/" + ComSimPidFileName(name_)).c_str());
    name_.clear();
}

// Returns the folder, or "" with the reason in *error.
std::string PrepareVirtualPortDir(std::string* error) {
    const std::string dir = ComVirtualPortDir();
    // Both folders below the runtime folder (or /tmp) are made private.
    const std::size_t last = dir.rfind('/');
    if (last == std::string::npos || last == 0) {
        *error = "no folder for virtual ports";
        return "";
    }
    // The parent comes first because mkdir makes one level at a time.
    if (!MakeFolder(dir.substr(0, last), error) || !MakeFolder(dir, error)) return "";
    // A registration the port list would ignore is no registration.
    std::string culprit;
    switch (ComCheckVirtualPortDir(dir, &culprit)) {
        case COM_PORT_DIR_OK:
            return dir;
        case COM_PORT_DIR_MISSING:
            *error = culprit + " can't be read";
            break;
        case COM_PORT_DIR_NOT_FOLDER:
            *error = culprit + " is a link, or not a folder";
            break;
        case COM_PORT_DIR_NOT_OURS:
            *error = culprit + " belongs to another user";
            break;
        case COM_PORT_DIR_SHARED:
            *error = culprit + " is open to other users (it must be mode 0700)";
            break;
    }
    return "";
}

timespec Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

std::uint64_t LineNs(std::uint64_t bytes, std::uint32_t baud) {
    return bytes * 10 * 1000000000 / baud;
}

std::vector<PacedWrite> PaceAnswer(std::size_t frameBytes, std::size_t answerBytes,
                                   std::uint32_t pauseMs, std::uint32_t baud) {
    std::vector<PacedWrite> writes;
    // A byte has arrived when its stop bit has: byte k of the answer (from 1)
    // is due k byte times after the frame's last byte.
    const std::uint64_t frameNs = LineNs(frameBytes, baud);
    std::uint64_t base = frameNs;
    std::size_t sent = 0;
    if (answerBytes > 0 && pauseMs > 0) {
        writes.push_back({1, base + LineNs(1, baud)});
        base += LineNs(1, baud) + std::uint64_t{pauseMs} * 1000000;
        sent = 1;
    }
    const std::size_t piece = std::max<std::size_t>(1, baud / 10 / 1000);
    for (std::size_t done = 0; sent + done < answerBytes;) {
        const std::size_t n = std::min(piece, answerBytes - sent - done);
        done += n;
        writes.push_back({n, base + LineNs(done, baud)});
    }
    return writes;
}

bool SendAnswer(int fd, const Answer& answer, std::size_t frameBytes, timespec arrived,
                Pacing* pacing) {
    const std::uint8_t* data = answer.bytes.data();
    std::size_t left = answer.bytes.size();
    if (pacing->baud == 0) {
        if (left == 0) return true;
        if (answer.pauseMs > 0) {
            if (!WriteAll(fd, data, 1)) return false;
            SleepMicroseconds(std::uint64_t{answer.pauseMs} * 1000);
            ++data;
            --left;
        }
        return WriteAll(fd, data, left);
    }
    // The frame went onto the line when its bytes came, or when the line was
    // free again if it had to wait behind the last answer.
    const timespec start = NsAfter(pacing->lineFree, arrived) > 0 ? pacing->lineFree : arrived;
    const std::vector<PacedWrite> writes =
        PaceAnswer(frameBytes, left, answer.pauseMs, pacing->baud);
    timespec due = PlusNs(start, LineNs(frameBytes, pacing->baud));
    for (const PacedWrite& w : writes) {
        due = PlusNs(start, w.dueNs);
        SleepUntil(due);
        if (&w == &writes.back()) {
            // Only the last write's lateness keeps the PC waiting: it reads
            // the answer whole.
            const std::uint64_t late = NsAfter(Now(), due);
            ++pacing->answers;
            pacing->lateNs += late;
            pacing->maxLateNs = std::max(pacing->maxLateNs, late);
        }
        if (!WriteAll(fd, data, w.bytes)) return false;
        data += w.bytes;
    }
    // No wait for an unanswered frame: the next one can't start before it is in.
    pacing->lineFree = due;
    return true;
}

void SleepMicroseconds(std::uint64_t us) {
    SleepUntil(PlusNs(Now(), us * 1000));
}
