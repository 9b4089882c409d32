// Claiming a POSIX terminal for this process: a private helper of the POSIX
// backend, the first steps of ComOpen and of ComExamine alike, so a port
// that is only looked at is taken exactly as one that carries a transfer.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fd_posix.h"
#include "serial/lock_posix.h"

// A claimed terminal while it is being set up or examined: the descriptor,
// the lock file, the exclusive flag once set, and the settings found. All
// are let go when this goes (the flag cleared, the lock removed, the
// descriptor closed), unless Keep hands them to a port's record, whose
// close undoes them from then on.
class PortClaim {
public:
    PortClaim() = default;
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;
    ~PortClaim();
    void Keep();

    UniqueFd fd;
    PortLock lock;
    termios before{};        // the settings the terminal had
    bool exclusive = false;  // we set its exclusive flag

private:
    bool kept_ = false;
};

// Character size, stop bits and parity from the Win32 codes; false for a
// code with no POSIX form.
bool ComFrameFlags(std::uint8_t byteSize, std::uint8_t stopBits, std::uint8_t parity,
                   tcflag_t* flags);

// Claims the terminal at path, in this order: the lock files (before the
// open, which raises the modem lines and would disturb the program holding
// it), the open, the refusal of another's exclusive hold, flock, our own
// exclusive hold, DTR and RTS dropped, raw mode with `frame`. True with
// *claim holding the port; false with the failure recorded
// (ComRecordFailure) and nothing left held. lockFile false only asks the
// lock files (a live holder still refuses the port) and makes or clears
// none, for an examination that changes nothing of the system.
bool ComClaim(const std::string& path, tcflag_t frame, const std::vector<std::string>& lockFolders,
              PortClaim* claim, bool lockFile = true);
