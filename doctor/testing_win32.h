// Windows-only seam of the doctor for tests: the reading of an FTDI port's
// latency timer from a device's registry key.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

// The LatencyTimer value (a DWORD, ms) under key; nothing when it has none.
std::optional<std::uint32_t> DoctorLatencyTimerOf(HKEY key);
