// UUCP lock files: a private helper of the POSIX backend.
//
// Terminal and modem programs have long marked a port as theirs with a file
// LCK..<name> in /run/lock (or /var/lock) holding their process ID as ten
// digits and a line break. A port whose lock names a live process is in
// use, whatever flock or TIOCEXCL say; a lock whose process is gone, or
// that names no process at all, is stale and may be taken over. How a lock
// is read is the link's interface (ComReadLock in serial.h), so that
// whoever examines a port judges it as the link does.
#pragma once

#include <string>
#include <vector>

struct PortLock {
    char path[256] = {};  // the lock file this process made; empty when none
};

// Takes the lock for the device at path (a symlink is followed to the device
// it names) in the first of `folders` that takes it, after clearing stale
// ones from all. Returns 0, with lock->path empty when no lock folder can be
// written or what stands under the lock's name can't be replaced (locking
// is then left to flock and TIOCEXCL, and the trace says why); or EBUSY
// with *holder set when a live process holds the port.
int ComTakeLock(const std::string& device, const std::vector<std::string>& folders, PortLock* lock,
                long* holder);

// Asks only: EBUSY with *holder set when a live process holds the device's
// lock in either folder, else 0. Nothing is cleared or made, for a caller
// that must leave the system as it found it.
int ComCheckLock(const std::string& device, const std::vector<std::string>& folders, long* holder);

// Removes a lock ComTakeLock made. Only async-signal-safe calls.
void ComDropLock(const PortLock& lock);
