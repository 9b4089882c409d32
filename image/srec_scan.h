// The parse as the loader needs it: SrecParse's work plus what a load must
// know to judge a file (where the text ended in the record grammar, which
// kinds of record were read, where the last record began). Only the image
// library and its tests see this; SrecParse is the same parse with these
// details dropped.
#pragma once

#include <cstdint>

#include "image/image.h"

struct SrecScan {
    // The state after the last character processed: SREC_SUM_LO when a
    // checksum failed, SREC_LINE_START or SREC_SKIP_LINE when the text ended
    // between records, any other state when it ended inside one.
    SrecState state = SREC_LINE_START;
    // Offset of the "S" that began the last record started: the one whose
    // checksum failed, or the one the text ends inside.
    std::uint32_t recordStart = 0;
    bool sawRecord = false;       // a line began with "S" and a digit 0-9
    bool sawHeader = false;       // an S0 record was read, its checksum correct
    bool sawTermination = false;  // an S7, S8 or S9 record was read, its checksum correct
};

// SrecParse, reporting into *scan as well. Returns what SrecParse returns.
int SrecParseScan(const char* text, std::uint8_t* image, std::uint32_t textLength,
                  std::uint32_t baseAddress, std::uint32_t imageSize, std::uint32_t lowAddress,
                  std::uint32_t endAddress, std::uint16_t* headerAddress,
                  std::uint32_t* startAddress, char* headerText, std::uint16_t headerTextSize,
                  SrecScan* scan);

// The line (from 1) that the character at offset stands on. CR LF, LF and a
// lone CR each end one line, as they do for the parser.
std::uint32_t SrecLineAt(const char* text, std::uint32_t offset);
