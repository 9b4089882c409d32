// The parse as the loader needs it: SrecParse's work plus what a load must
// know to judge a file (where the text ended in the record grammar, which
// kinds of record were read, where the last record began). Only the image
// library and its tests see this; SrecParse is the same parse with these
// details dropped.
#pragma once

#include <cstdint>

#include "image/image.h"

// Where a record the parse didn't see stood.
enum SrecUnseen : int {
    SREC_ALL_SEEN = 0,
    SREC_UNSEEN_AFTER_MARK,    // at the start of a line but for a UTF-8 byte-order mark
    SREC_UNSEEN_AFTER_RECORD,  // after a record's checksum, on the same line
    SREC_UNSEEN_IN_LINE,       // after other text in a skipped line
};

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
    // The first well-formed data record (S1, S2 or S3, every digit a hex
    // digit, its checksum right) inside text the parse skipped: a line it
    // skipped, or what follows a record's checksum on its line. Such a
    // record is a file's defect (a byte-order mark, a lost line end), and
    // its data would be lost without a word.
    SrecUnseen unseen = SREC_ALL_SEEN;
    std::uint32_t unseenAt = 0;  // offset of that record's "S"
    // Data bytes of the records read that the window rule dropped.
    std::uint32_t dropped = 0;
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
