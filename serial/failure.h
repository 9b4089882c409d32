// The last failure of a Com call on this thread: a private helper that both
// backends record into, and that serves the public ComLast* calls once.
#pragma once

#include <string>

#include "serial/serial.h"

struct ComFailure {
    ComStep step = COM_STEP_NONE;
    ComErrorKind kind = COM_NO_ERROR;
    int code = 0;      // the system's error number, 0 when there is none
    long holder = 0;   // the process that holds the port through a lock file
    std::string text;  // detail for a command-line user, naming the step
};

// Records a failure; the ComLast* calls report it until the next one.
void ComRecordFailure(ComFailure failure);
