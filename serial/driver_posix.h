// Driver requests beyond termios: a private helper of the POSIX backend.
//
// The classic termios speed constants stop at a fixed list, and 375000 bit/s
// is not on it, so each system has its own way of asking the driver for any
// rate (termios2 on Linux). These live apart from com_posix.cpp because the
// kernel headers they need can't be mixed with <termios.h>.
#pragma once

#include <cstdint>

// Asks the driver of the open terminal `fd` for `rate` bit/s both ways and
// reads back what it settled on into `actual`, and (unless nullptr) the rate
// it held before into `before`. Returns 0, or the errno of the failing call.
int ComSetRate(int fd, std::uint32_t rate, std::uint32_t* actual, std::uint32_t* before = nullptr);

// Asks a USB adapter's driver to pass input on at once instead of batching it
// (up to 16 ms otherwise). Returns the driver's serial flags from before, for
// ComRestoreFlags, or -1 when nothing was changed (the driver doesn't know
// the request, or was already set so). Nothing is reported.
int ComAskLowLatency(int fd);

// Puts back what ComAskLowLatency changed: the setting outlives the close and
// would hold the adapter at its shortest latency for every later program.
void ComRestoreFlags(int fd, int flags);
