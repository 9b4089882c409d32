// Windows-only views into the serial link, for tests: what the driver holds
// for an open port, and the port list read from any registry key.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct COMPORT;

// Reads back the DCB and COMMTIMEOUTS the port is running with.
bool ComWin32Settings(COMPORT* port, DCB* dcb, COMMTIMEOUTS* timeouts);

// ComListPorts over the values of root\subKey instead of the system's serial
// port map.
std::vector<std::string> ComListPortsFromKey(HKEY root, const char* subKey);
