#include "serial/lock_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "serial/trace.h"

namespace {

// A lock file holds ten digits and a line break; anything this long is no
// lock of the convention's, and reading more of it would only let whoever
// planted it make us read without end.
constexpr std::size_t kLockBytes = 64;

// The highest process ID the system hands out: anything above it names no
// process.
long PidLimit() {
    static const long limit = [] {
        long value = 0;
        if (std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "re")) {
            if (std::fscanf(f, "%ld", &value) != 1) value = 0;
            std::fclose(f);
        }
        return value > 0 && value <= INT_MAX ? value : long{INT_MAX};
    }();
    return limit;
}

// A process ID as a lock file spells it: decimal digits, blanks around them
// allowed. 0 for anything else, or a number no process can have; read into a
// pid_t unchecked, 4294967296 would wrap to 0 and 4294967295 to -1, and the
// liveness test would ask about the whole process group or every process.
long ParsePid(const char* text, std::size_t length) {
    std::size_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
    long long value = 0;
    const std::size_t first = i;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > PidLimit()) return 0;
    }
    if (i == first) return 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    return i == length ? static_cast<long>(value) : 0;
}

// The process a lock file's bytes name: ten ASCII digits by convention, or
// the binary int of the oldest programs; 0 when they name none.
long HolderOf(const char* text, std::size_t n) {
    if (n == 4 && (text[3] == 0 || text[0] == 0)) {
        int binary = 0;
        std::memcpy(&binary, text, 4);
        return binary > 0 && binary <= PidLimit() ? binary : 0;
    }
    return n > 0 ? ParsePid(text, n) : 0;
}

std::string LockPath(const std::string& folder, const std::string& name) {
    std::string path = folder;
    path += '/';
    path += name;
    return path;
}

// Writes a new lock at path; false when the file exists or can't be made.
bool Create(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
    if (fd < 0) return false;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
    const bool ok = ::write(fd, text, static_cast<std::size_t>(n)) == n;
    if (::close(fd) != 0 || !ok) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

// The trace hears why a folder's lock was left to flock and TIOCEXCL:
// something that isn't a lock file stands under the lock's name and can't be
// replaced (code: why not).
void TraceSkipped(const std::string& path, const ComLock& what, int code) {
    ComTraceEvent event;
    event.kind = COM_TRACE_LOCK_SKIPPED;
    event.text = path.c_str();
    event.detail = ComPlantedKind(what.type);
    event.code = code;
    if (IComTrace* sink = ComGetTrace()) sink->Event(event);
}

}  // namespace

std::string ComLockFileName(const std::string& device) {
    std::string name = device;
    if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

ComLock ComReadLock(const std::string& path) {
    ComLock lock;
    // Only a regular file is opened at all: a FIFO would block the open, a
    // device may act on being opened, and a link may lead anywhere. The
    // open itself can't block or follow a link, and its descriptor must be
    // the file looked at.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            lock.kind = COM_LOCK_UNREADABLE;
            lock.code = errno;
        }
        return lock;
    }
    lock.type = named.st_mode & S_IFMT;
    if (!S_ISREG(named.st_mode)) {
        lock.kind = COM_LOCK_NOT_FILE;
        return lock;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0) {
        lock.kind = errno == ELOOP ? COM_LOCK_NOT_FILE : COM_LOCK_UNREADABLE;
        lock.code = errno;
        if (fd >= 0) ::close(fd);
        return lock;
    }
    if (!S_ISREG(opened.st_mode) || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev) {
        // Swapped for something else between the look and the open.
        ::close(fd);
        lock.kind = COM_LOCK_NOT_FILE;
        lock.type = opened.st_mode & S_IFMT;
        return lock;
    }
    lock.kind = COM_LOCK_FILE;
    char text[kLockBytes + 1];
    ssize_t n;
    do n = ::read(fd, text, sizeof text);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) {
        lock.kind = COM_LOCK_UNREADABLE;
        lock.code = errno;
        return lock;
    }
    // A file longer than a lock names no process: a number cut at the
    // buffer's end would name another one.
    if (static_cast<std::size_t>(n) <= kLockBytes)
        lock.pid = HolderOf(text, static_cast<std::size_t>(n));
    return lock;
}

const char* ComPlantedKind(unsigned type) {
    switch (type & S_IFMT) {
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
        case S_IFBLK:
            return "a device";
        case S_IFDIR:
            return "a folder";
        case S_IFLNK:
            return "a symbolic link";
        case S_IFSOCK:
            return "a socket";
        default:
            return "something else";
    }
}

bool ComProcessAlive(long pid) {
    // EPERM: it lives, as another user's.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

namespace {

std::string LockNameOf(const std::string& device) {
    char* real = ::realpath(device.c_str(), nullptr);
    std::string name = ComLockFileName(real ? real : device);
    std::free(real);
    return name;
}

}  // namespace

int ComCheckLock(const std::string& device, const std::vector<std::string>& folders, long* holder) {
    const std::string name = LockNameOf(device);
    for (const std::string& folder : folders) {
        const ComLock found = ComReadLock(LockPath(folder, name));
        if (found.kind == COM_LOCK_FILE && found.pid != ::getpid() && ComProcessAlive(found.pid)) {
            *holder = found.pid;
            return EBUSY;
        }
    }
    return 0;
}

int ComTakeLock(const std::string& device, const std::vector<std::string>& folders, PortLock* lock,
                long* holder) {
    lock->path[0] = 0;
    const std::string name = LockNameOf(device);
    const long self = static_cast<long>(::getpid());
    // A live holder in either folder counts. Whatever else stands under the
    // lock's name holds nothing and is cleared away where this user may,
    // planted things included: nobody can hold a port with one.
    // Why what stood in each folder could not be removed.
    std::vector<int> cleared(folders.size(), 0);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string path = LockPath(folders[i], name);
        const ComLock found = ComReadLock(path);
        if (found.kind == COM_LOCK_NONE) continue;
        if (found.kind == COM_LOCK_FILE && found.pid != self && ComProcessAlive(found.pid)) {
            *holder = found.pid;
            return EBUSY;
        }
        if (found.pid != self && ::unlink(path.c_str()) != 0) cleared[i] = errno;
    }
    // Our own lock where a folder lets us write one; none is no failure,
    // since ordinary users often may not write there.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string path = LockPath(folders[i], name);
        if (path.size() >= sizeof lock->path) continue;
        if (Create(path)) {
            std::memcpy(lock->path, path.c_str(), path.size() + 1);
            return 0;
        }
        if (errno != EEXIST) continue;
        const ComLock found = ComReadLock(path);
        if (found.kind == COM_LOCK_FILE) {
            // Someone got there first: theirs if they live.
            if (found.pid != self && ComProcessAlive(found.pid)) {
                *holder = found.pid;
                return EBUSY;
            }
            return 0;
        }
        // Planted by someone this user can't overrule (another user's FIFO
        // in the sticky folder, a folder): the port is held by flock and the
        // exclusive flag alone, which nobody else can fake.
        if (found.kind == COM_LOCK_NOT_FILE) TraceSkipped(path, found, cleared[i]);
    }
    return 0;
}

void ComDropLock(const PortLock& lock) {
    if (lock.path[0] != 0) ::unlink(lock.path);
}
