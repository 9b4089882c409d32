// Short reasons that follow a failure message on the same line, composed
// from the codes that the lower layers report.
#pragma once

#include <cstdint>
#include <string>

#include "image/image.h"
#include "serial/serial.h"

// The system's text for the failure's kind: its error text, "timed out" or
// "the line went away"; "" when nothing failed.
std::string LinkFailureText(const ComFailure& failure);

// "the adapter can't run at <asked> bit/s (its driver offers <rate>)", or
// "(its driver kept <rate>)" when it refused and kept the port's rate: for a
// port whose driver can't come within 2 % of the rate asked.
std::string RateReason(std::uint32_t asked, const ComFailure& failure);

// Why the link failed on port, in the platform's own words (one file per
// platform, linkreason_posix.cpp and linkreason_win32.cpp): the device and
// the step with the system's text; "X is not a serial port" for a file or
// device that isn't one; "X: the line went away" for a lost line, whichever
// call noticed; for a port refused for permission the group whose members
// may use it, when joining it is the usual fix; for a port held elsewhere a
// note saying so. rate is what the port was to be opened at. "" when nothing
// failed. The one wording of a link failure: pelmora-cli's reports, its
// trace and the link's tests all use it.
std::string PortReason(const std::string& port, const ComFailure& failure, std::uint32_t rate);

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

// A name as it may be printed on a terminal: control characters (a file
// named with an escape sequence or a line break) shown as \xNN.
std::string Shown(const std::string& name);

// "the TX holds <device> bytes, the file has <file>", for a size mismatch.
std::string SizeReason(std::uint32_t deviceBytes, std::uint32_t fileBytes);

// "no answer from the TX within <seconds> s", for a wait given up.
std::string WaitReason(unsigned seconds);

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
