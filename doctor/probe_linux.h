// The open test on Linux: a private helper of doctor_linux.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doctor/machine.h"

// Claims device as a transfer claims it, with the link's own steps (the lock
// files, the exclusive flag and flock, DTR and RTS dropped before anything
// else, raw mode), asks the driver for each rate in turn and reads back what
// it settled on, makes the low-latency request a transfer makes and reads
// latencyFile ("" for none) while it stands, then puts the line's settings
// and flags back and closes. Writes nothing to the line.
DoctorProbe DoctorProbePort(const std::string& device, const std::string& latencyFile,
                            const std::vector<std::uint32_t>& rates);
