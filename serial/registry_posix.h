// The ports open in this process: a private helper of the POSIX backend.
//
// What closing a port undoes besides the close itself, and the table of the
// ports open now that lets ComReleaseAll undo it for a program that must end
// at once, even from a signal handler.
#pragma once

#include "serial/lock_posix.h"

// Enters an opened port into the table; `savedFlags` and `lock` are what
// closing it must put back (see ComUndoOpen).
void ComRememberPort(int fd, int savedFlags, const PortLock& lock);

// Takes a port out of the table, before it is closed.
void ComForgetPort(int fd);

// Undoes what opening the port `fd` changed beyond the descriptor itself.
// Only async-signal-safe calls.
void ComUndoOpen(int fd, int savedFlags, const PortLock& lock);
