// The calling thread's last link failure in pelmora-cli's words, to show
// beside a check on the link that failed.
#pragma once

#include <cstdint>
#include <string>

#include "appcore/reasons.h"
#include "serial/serial.h"

inline std::string LinkReason(const std::string& port, std::uint32_t rate = 0) {
    return PortReason(port, ComLastFailure(), rate);
}
