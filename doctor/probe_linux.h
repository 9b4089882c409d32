// The open test on Linux: a private helper of doctor_linux.cpp, apart from
// it because the kernel's termios2 headers can't be mixed with <termios.h>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doctor/testing.h"

// Opens device as a transfer would (read-write, no controlling terminal,
// non-blocking, an flock and the exclusive flag), asks the driver for each
// rate in turn and reads back what it settled on, makes the low-latency
// request a transfer makes and reads latencyFile ("" for none) while it
// stands, then puts the line's settings and flags back and closes. Writes
// nothing to the line.
DoctorProbe DoctorProbePort(const std::string& device, const std::string& latencyFile,
                            const std::vector<std::uint32_t>& rates);
