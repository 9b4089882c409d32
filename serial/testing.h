// Seams of the POSIX link for tests: the places the link reads and writes,
// pointed at a test's own folders. Nothing else calls these; the Win32
// backend's seams are in testing_win32.h.
#pragma once

#include <string>
#include <vector>

#include "serial/serial.h"

// ComListPorts over given places: the terminal entries of a sysfs
// "class/tty" folder (those with a "device" link), named as devDir/<name>, and
// the live symlinks in virtualDir, named by their own path.
std::vector<std::string> ComListPortsFrom(const char* sysClassTty, const char* devDir,
                                          const char* virtualDir);
