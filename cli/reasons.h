// Short reasons that follow a failure message on the same line, composed
// from the codes that the lower layers report.
#pragma once

#include <string>

#include "image/image.h"
#include "serial/serial.h"

// The link's last failure on a thread, as codes: what the worker's thread
// saw when it closed (see TerminalProgress::PostClose).
struct LinkFailure {
    ComStep step = COM_STEP_NONE;
    ComErrorKind kind = COM_NO_ERROR;
    int code = 0;     // the system's error number for COM_SYSTEM_ERROR
    long holder = 0;  // the process holding the port through a lock file

    // The calling thread's last failure.
    static LinkFailure Last();
};

// The system's text for the failure's kind: its error text, "timed out" or
// "the line hung up"; "" when nothing failed.
std::string LinkFailureText(const LinkFailure& failure);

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
