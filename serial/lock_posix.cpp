#include "serial/lock_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial/testing.h"

namespace {

std::string g_folders[2] = {"/run/lock", "/var/lock"};

// LCK..ttyUSB0 for /dev/ttyUSB0; a device below /dev/ keeps its subfolder
// in the name with '_' for '/' (LCK..pts_3).
std::string LockName(const std::string& device) {
    char* real = ::realpath(device.c_str(), nullptr);
    std::string name = real ? real : device;
    std::free(real);
    if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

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

// The process ID a lock file names: ten ASCII digits by convention, or the
// binary int of the oldest programs; 0 when it names none (a lock that names
// none is stale).
long ReadHolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n == 4 && (text[3] == 0 || text[0] == 0)) {
        int binary = 0;
        std::memcpy(&binary, text, 4);
        return binary > 0 && binary <= PidLimit() ? binary : 0;
    }
    return n > 0 ? ParsePid(text, static_cast<std::size_t>(n)) : 0;
}

std::string LockPath(const std::string& folder, const std::string& name) {
    std::string path = folder;
    path += '/';
    path += name;
    return path;
}

bool Alive(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Writes a new lock at path; false when the file exists or can't be made.
bool Create(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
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

}  // namespace

void ComSetLockFolders(const std::string& first, const std::string& second) {
    g_folders[0] = first;
    g_folders[1] = second;
}

int ComTakeLock(const std::string& device, PortLock* lock, long* holder) {
    lock->path[0] = 0;
    const std::string name = LockName(device);
    // A live holder in either folder counts; a stale lock is cleared away.
    for (const std::string& folder : g_folders) {
        const std::string path = LockPath(folder, name);
        const long pid = ReadHolder(path);
        if (Alive(pid) && pid != ::getpid()) {
            *holder = pid;
            return EBUSY;
        }
        if (pid != ::getpid() && ::access(path.c_str(), F_OK) == 0) ::unlink(path.c_str());
    }
    // Our own lock where a folder lets us write one; none is no failure,
    // since ordinary users often may not write there.
    for (const std::string& folder : g_folders) {
        const std::string path = LockPath(folder, name);
        if (path.size() >= sizeof lock->path) continue;
        if (Create(path)) {
            std::memcpy(lock->path, path.c_str(), path.size() + 1);
            return 0;
        }
        if (errno == EEXIST) {
            // Someone got there first: theirs if they live.
            const long pid = ReadHolder(path);
            if (Alive(pid) && pid != ::getpid()) {
                *holder = pid;
                return EBUSY;
            }
            return 0;
        }
    }
    return 0;
}

void ComDropLock(const PortLock& lock) {
    if (lock.path[0] != 0) ::unlink(lock.path);
}
