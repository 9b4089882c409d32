// What stands behind a port, in words: the one description that the port
// list (`pelmora-cli ports -v`) and the doctor's findings both show.
#pragma once

#include <string>

#include "serial/serial.h"

// What the system tells of the port after its name, each part set off by two
// spaces: the kind ("USB 0403:6001", "on-board", "virtual (pelmora-sim, pid
// 1234)", "other"), then where the system gives them the manufacturer, the
// product, "serial" and the serial number, Windows's name for the device,
// "hardware" and its hardware ID, and the stable name in /dev/serial/by-id.
// The system's strings come as they are, control characters included; the
// caller shows them as it shows any text of the system's.
std::string PortDescription(const ComPortInfo& port);
