// Every text the program shows for the outcome of a Start command, in one
// table. The window shows them in a message box; pelmora-cli prints them.
#pragma once

#include <cstdint>

#include "ui/msgicon.h"  // MsgIcon: the enum alone, no dialog layer or toolkit

struct Message {
    const char* text;  // nullptr: nothing to show
    MsgIcon icon;
};

// Outcomes of the file steps around a transfer.
enum FileOutcome : int {
    FILE_OK = 0,
    FILE_OPEN_ERROR,   // "file open error!"
    FILE_READ_ERROR,   // "file read error!"
    FILE_WRITE_ERROR,  // "file write error!"
    FILE_SIZE_ERROR,   // "file size error!": model data file longer than 65,535 bytes
};

// The message for a transfer result of an operation (OP_*, XFER_*). A
// successful download has none: the save dialog follows instead.
Message MsgForTransfer(std::int32_t operation, std::int32_t result);

// The message for a failed file step; {nullptr, None} for FILE_OK.
Message MsgForFile(FileOutcome outcome);
