// Short reasons that follow a failure message on the same line.
#pragma once

#include <string>

#include "image/image.h"

// "<device>: <osText>", and for a port refused for permission the group that
// grants access. "" when there is no text.
std::string PortReason(const std::string& port, const std::string& osText, int code);

// "<device>: in use by process <holder>", for a port another program holds
// through a lock file.
std::string LockReason(const std::string& port, long holder);

// "<path>: <osText>", or "" when there is no text.
std::string FileReason(const std::string& path, const std::string& osText);

// "<path>: <why>" for a firmware file the loader refused: the system's text for
// an open or read error, else what is wrong with the file's contents. "" when
// the load succeeded.
std::string ImageFileReason(const std::string& path, const ImageLoadError& error);

// Why a transfer could not start: the system's error number from XferStart.
std::string StartReason(int code);
