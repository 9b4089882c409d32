// Short reasons that follow a failure message, composed from the codes that
// the lower layers report: the one wording of each, for pelmora-cli's line
// after its message, the window's detail below it and the page's alike.
#pragma once

#include <cstdint>
#include <string>

#include "appcore/modelfile.h"
#include "image/image.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

// The system's text for the failure's kind: its error text, "timed out" or
// "the line went away"; "" when nothing failed.
std::string LinkFailureText(const ComFailure& failure);

// "the adapter can't run at <asked> bit/s (its driver offers <rate>)", or
// "(its driver kept <rate>)" when it refused and kept the port's rate: for a
// port whose driver can't come within 2 % of the rate asked.
std::string RateReason(std::uint32_t asked, const ComFailure& failure);

// Why the link failed on port, in the platform's own words: the device and
// the step with the system's text; "X is not a serial port" for a file or
// device that isn't one; "X: the line went away" for a lost line, whichever
// call noticed; for a port refused for permission the group whose members
// may use it, when joining it is the usual fix; for a port held elsewhere a
// note saying so. rate is what the port was to be opened at. "" when nothing
// failed. The one wording of a link failure: pelmora-cli's reports, its
// trace and the link's tests all use it.
std::string PortReason(const std::string& port, const ComFailure& failure, std::uint32_t rate);

// The words that name a link step in each system's reasons, null where the
// device alone says enough (the open, and the steps a system never fails
// at). One table for both, so a step is worded in one place.
struct LinkStepWords {
    const char* posix;
    const char* windows;
};
LinkStepWords LinkStepWordsOf(ComStep step);

// PortReason's parts that differ by system, one file each
// (linkreason_posix.cpp, linkreason_win32.cpp).

// The system's error for a file or device that opened but is no serial port.
bool IsNotAPortError(int code);
// The system's errors for a port another program holds.
bool IsHeldElsewhereError(int code);
// The step's words and the device, in the order the system's reasons put
// them: "set rate of /dev/ttyUSB0", "COM3: set up queues".
std::string StepAndDevice(ComStep step, const std::string& device);
// " (add yourself to the group G)" when the port at path was refused for
// permission and joining its group is the usual fix; "" otherwise.
std::string JoinGroupHint(const std::string& path, int code);

// "<device>: in use by process <holder>", for a port another program holds
// through a lock file.
std::string LockReason(const std::string& port, long holder);

// The words for a model data file's failure: the system's text for its
// code, or what this program knows better ("no program is reading from
// this pipe"); "" when nothing failed.
std::string ModelFileFailureText(const ModelFileFailure& failure);

// "<path>: <osText>", or "" when there is no text.
std::string FileReason(const std::string& path, const std::string& osText);

// "<path>: <why>" for a firmware file the loader refused: the system's text for
// an open or read error, else what is wrong with the file's contents. "" when
// the load succeeded.
std::string ImageFileReason(const std::string& path, const ImageLoadError& error);

// Why a transfer could not start: the system's error number from XferStart.
std::string StartReason(int code);

// Text from outside (a file or port name, the system's strings about a port,
// a firmware file's header) as it may be printed on a terminal: control
// characters (a name with an escape sequence or a line break) shown as \xNN,
// so one name stays one line and sends the terminal nothing. A name keeps
// every other byte, since it is in the system's own encoding. Text printed
// between double quotes also shows the quote, the backslash and each byte
// outside ASCII as \xNN, so that what stands between the quotes is plainly
// the bytes themselves.
enum class ShownAs { kName, kQuoted };
std::string Shown(const std::string& text, ShownAs as = ShownAs::kName);

// Why a transfer failed, for the words after (or below) its message: why no
// worker started; for a port error the lock's holder or the link's failure
// (PortReason); for a size mismatch the TX's size against the file's
// (fileBytes); for a communication failure a lost line, a wait given up
// (waitSeconds, 0 for none) or a failed system call. "" where the message
// says it all (a TX that stopped answering, a cancel) and for success.
std::string TransferReason(const std::string& port, std::int32_t operation,
                           const XferOutcome& outcome, std::uint32_t fileBytes,
                           unsigned waitSeconds);

// "pelmora-cli doctor <port> tells more": where a port's failure has a
// diagnosis to go with it.
std::string DoctorHint(const std::string& port);

// "the TX holds <device> bytes, the file has <file>", for a size mismatch.
std::string SizeReason(std::uint32_t deviceBytes, std::uint32_t fileBytes);

// "no answer from the TX within <seconds> s", for a wait given up.
std::string WaitReason(unsigned seconds);
