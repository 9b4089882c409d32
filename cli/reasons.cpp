/*
 * Words the command line's own messages: two are built from the numbers passed in, the others are
 * fixed texts.
 */
#include "cli/reasons.h"

#include <cstdio>
#include <string>

std::string OutsideReason(std::uint32_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte lies" : " bytes lie") +
           " outside the firmware window (0x8000-0x7FFFF) and " + (bytes == 1 ? "is" : "are") +
           " not written";
}

const char kVerifyFail[] = "verify fail!";

// Comparing sizes first keeps the index inside both buffers, and the scan stops at the first
// mismatch: TX bytes 01 02 against file bytes 01 03 report byte 1, TX 0x02, file 0x03. Offsets
// count from 0, and two empty inputs are equal without either pointer being read.
std::string VerifyDifference(const std::uint8_t* device, std::uint32_t deviceSize,
                             const std::uint8_t* file, std::uint32_t fileSize) {
    if (deviceSize != fileSize) return SizeReason(deviceSize, fileSize);
    for (std::uint32_t i = 0; i < fileSize; ++i) {
        if (device[i] == file[i]) continue;
        char text[80];
        std::snprintf(text, sizeof text, "first difference at byte %u: TX 0x%02X, file 0x%02X",
                      static_cast<unsigned>(i), device[i], file[i]);
        return text;
    }
    return "";
}

const char kCancelWhileWaiting[] =
    "cancelling: the run stops when the attempt to reach the TX under way ends (up to 9 s); "
    "press Ctrl-C again to quit at once";

const char kSaveGivenUp[] =
    "pelmora-cli: the save was given up at the second interrupt: nothing was saved";
