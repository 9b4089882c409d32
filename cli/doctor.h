// `pelmora-cli doctor [PORT] [--json]`: why a port is missing or won't
// open, and what to do; the findings come from doctor/.
#pragma once

#include <string>
#include <vector>

#include "doctor/doctor.h"

// One line per finding, its fix indented on the next, then a summary:
//   fail  access  /dev/ttyUSB0: root:dialout 0660: you are not in the group dialout
//         fix: sudo usermod -aG dialout alice, then log out and in again
//   ok    port  /dev/ttyUSB0: USB 0403:6001 FT232R USB UART
//   1 to fix, 0 warnings, 1 ok
// Control characters in the system's strings are shown as \xNN.
std::string DoctorText(const std::vector<DoctorFinding>& findings);

// A JSON array with one object per finding: check, level ("ok", "warn",
// "fail"), port, detail and fix (strings; "" where there is none).
std::string DoctorJson(const std::vector<DoctorFinding>& findings);

// Examines the machine (or the port, when not empty), prints the findings
// on stdout and returns the exit status: 0 when nothing blocks, 2 when the
// named port can't be used, 1 when a warning stands.
int DoctorCommand(const std::string& port, bool json);
