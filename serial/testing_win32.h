// Windows-only views into the serial link, for tests: what the driver holds
// for an open port, the port list read from any registry key, and what a
// port's hardware ID tells.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "serial/serial.h"

// Reads back the DCB and COMMTIMEOUTS the port is running with.
bool ComWin32Settings(COMPORT* port, DCB* dcb, COMMTIMEOUTS* timeouts);

// ComListPorts over the values of root\subKey instead of the system's serial
// port map.
std::vector<std::string> ComListPortsFromKey(HKEY root, const char* subKey);

// A port of ComListPortInfo from what the Ports device class says of it: its
// kind and USB IDs read from the hardware ID, the two strings kept as given.
ComPortInfo ComWin32PortInfo(const std::string& name,
                             const std::optional<std::string>& friendlyName,
                             const std::optional<std::string>& hardwareId);
