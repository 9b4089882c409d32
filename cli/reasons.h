// Short reasons that follow a failure message on the same line.
#pragma once

#include <string>

// "<device>: <osText>", and for a port refused for permission the group that
// grants access. "" when there is no text.
std::string PortReason(const std::string& port, const std::string& osText, int code);

// "<device>: in use by process <holder>", for a port another program holds
// through a lock file.
std::string LockReason(const std::string& port, long holder);

// "<path>: <osText>", or "" when there is no text.
std::string FileReason(const std::string& path, const std::string& osText);

// Why a file can't be used as an S-record file, as far as the system can tell:
// its open or read error, else a note on its contents.
std::string ImageFileReason(const std::string& path);

// Why a transfer could not start: the system's error number from XferStart.
std::string StartReason(int code);
