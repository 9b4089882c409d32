// The reasons only pelmora-cli gives: after a read-back, an interrupt, an
// update with data outside the window. Every reason the window and the page
// give too is in appcore/reasons.h.
#pragma once

#include <cstdint>
#include <string>

#include "appcore/reasons.h"

// "N bytes lie outside the firmware window (0x8000-0x7FFFF) and are not
// written", for a firmware file that sets data the update leaves out.
std::string OutsideReason(std::uint32_t bytes);

// The message of a read-back that differs from what was uploaded.
extern const char kVerifyFail[];

// How the data read back differs from the data sent: "first difference at
// byte N: TX 0xAB, file 0xCD", or both sizes when they differ; "" when
// equal.
std::string VerifyDifference(const std::uint8_t* device, std::uint32_t deviceSize,
                             const std::uint8_t* file, std::uint32_t fileSize);

// Shown on the first interrupt while the TX has not answered yet: the run
// ends only when the attempt under way does.
extern const char kCancelWhileWaiting[];

// Shown when a second interrupt gives up a save that blocks.
extern const char kSaveGivenUp[];
