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

// What the Ports device class says of a port's device; each part empty when
// the system has none.
struct ComWin32Device {
    std::optional<std::string> friendlyName;     // Device Manager's name, "USB Serial Port (COM3)"
    std::optional<std::string> hardwareId;       // its first hardware ID
    std::optional<std::string> busReportedName;  // the product name it reported on its bus
};

// A port of ComListPortInfo from what the Ports device class says of it: its
// kind and USB IDs read from the hardware ID, the strings kept as given (the
// bus's name as the product, which is what a USB device reports there).
ComPortInfo ComWin32PortInfo(const std::string& name, const ComWin32Device& device);
