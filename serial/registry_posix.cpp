// The table of open ports behind ComReleaseAll, and what a close undoes.
#include "serial/registry_posix.h"

#include <sys/ioctl.h>

#include <atomic>

#include "serial/driver_posix.h"
#include "serial/serial.h"

namespace {

// The ports open in this process, for ComReleaseAll: what must be undone
// when the program can't close them. A process holds one port at a time; the
// spare slots cover tests and tools that hold a few. Lock-free, so a signal
// handler may read it: a slot is claimed (kClaimed), filled, then published
// by storing the descriptor.
constexpr int kOpenSlots = 8;
constexpr int kFree = -1;
constexpr int kClaimed = -2;
struct OpenSlot {
    std::atomic<int> fd{kFree};
    int savedFlags = -1;
    PortLock lock;
};
OpenSlot g_open[kOpenSlots];

}  // namespace

void ComRememberPort(int fd, int savedFlags, const PortLock& lock) {
    for (OpenSlot& slot : g_open) {
        int free = kFree;
        if (!slot.fd.compare_exchange_strong(free, kClaimed)) continue;
        slot.savedFlags = savedFlags;
        slot.lock = lock;
        slot.fd.store(fd);
        return;
    }
}

void ComForgetPort(int fd) {
    for (OpenSlot& slot : g_open) {
        int held = fd;
        if (slot.fd.compare_exchange_strong(held, kFree)) return;
    }
}

// What closing a port must undo besides the descriptor itself: the
// terminal's exclusive flag (it belongs to the terminal and would outlive
// the close while anything else holds the device open), the driver's
// latency setting (it outlives every close until the adapter is replugged),
// and the lock file. The exclusive flag is always the one this process set:
// ComOpen refuses a terminal another program already holds exclusively.
void ComUndoOpen(int fd, int savedFlags, const PortLock& lock) {
    ioctl(fd, TIOCNXCL);
    if (savedFlags >= 0) ComRestoreFlags(fd, savedFlags);
    ComDropLock(lock);
}

void ComReleaseAll() {
    // The flock goes with the process; the rest must be undone by hand.
    for (OpenSlot& slot : g_open) {
        const int fd = slot.fd.load();
        if (fd >= 0) ComUndoOpen(fd, slot.savedFlags, slot.lock);
    }
}
