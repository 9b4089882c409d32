/*
 * Turns failure codes into short texts, where an empty string means there is no reason to add.
 * TransferReason covers a whole transfer: it picks the cause from the outcome and hands it to the
 * function that words it, such as StartReason, LockReason or PortReason. PortReason in turn joins
 * LinkFailureText with the step words from LinkStepWordsOf, which reach it through the platform's
 * StepAndDevice. The file and image reasons stand apart from that path and meet in FileReason.
 */
#include "appcore/reasons.h"

#include <cstdio>
#include <system_error>

#include "platform/errortext.h"

std::string LinkFailureText(const ComFailure& failure) {
    switch (failure.kind) {
        case COM_NO_ERROR:
            return "";
        case COM_SYSTEM_ERROR:
            return SystemErrorText(failure.code);
        case COM_TIMED_OUT:
            return "timed out";
        case COM_HUNG_UP:
            return "the line went away";
    }
    return "";
}

std::string RateReason(std::uint32_t asked, const ComFailure& failure) {
    return "the adapter can't run at " + std::to_string(asked) + " bit/s (its driver " +
           (failure.step == COM_STEP_RATE_KEPT ? "kept " : "offers ") +
           std::to_string(failure.driverRate) + ")";
}

LinkStepWords LinkStepWordsOf(ComStep step) {
    switch (step) {
        case COM_STEP_SETTINGS:
            // A null on one side makes that platform's StepAndDevice return the device alone.
            return {"settings for", nullptr};
        case COM_STEP_LOCK:
            return {"lock", nullptr};
        case COM_STEP_CLAIM:
            return {"claim", nullptr};
        case COM_STEP_QUEUES:
            return {nullptr, "set up queues"};
        case COM_STEP_GET_SETTINGS:
            return {"get settings of", "read settings"};
        case COM_STEP_SET_SETTINGS:
            return {"set settings of", "apply settings"};
        case COM_STEP_RATE:
            return {"set rate of", nullptr};
        case COM_STEP_MODEM_LINES:
            return {"clear DTR and RTS of", nullptr};
        case COM_STEP_PURGE:
            return {"purge", "purge"};
        case COM_STEP_TIMEOUTS:
            return {nullptr, "set time-outs"};
        case COM_STEP_EVENTS:
            return {nullptr, "set event mask"};
        case COM_STEP_READ:
            return {"read", "read"};
        case COM_STEP_WRITE:
            return {"write", "write"};
        // COM_STEP_RATE_INEXACT and COM_STEP_RATE_KEPT land here too; PortReason words them
        // through RateReason before it asks for step words.
        default:
            return {nullptr, nullptr};
    }
}

std::string PortReason(const std::string& port, const ComFailure& failure, std::uint32_t rate) {
    const std::string text = LinkFailureText(failure);
    if (text.empty()) return "";
    const std::string path = ComPortPath(port.c_str());
    // Only the printed form is escaped. The raw path is kept for JoinGroupHint, which on POSIX
    // looks the file up by it.
    const std::string device = Shown(path);
    // The tests run from the most specific wording to the general one, and the first match wins.
    // This one looks at the code alone, so neither the step nor the system's text appears in its
    // answer.
    if (IsNotAPortError(failure.code)) return device + " is not a serial port";
    if (failure.kind == COM_HUNG_UP) return device + ": " + text;
    if (failure.step == COM_STEP_RATE_INEXACT || failure.step == COM_STEP_RATE_KEPT)
        return device + ": " + RateReason(rate, failure);
    const std::string reason = StepAndDevice(failure.step, device) + ": " + text;
    // A held port gets this note in place of the group hint, never both.
    if (IsHeldElsewhereError(failure.code)) return reason + " (in use by another program)";
    return reason + JoinGroupHint(path, failure.code);
}

std::string Shown(const std::string& text, ShownAs as) {
    std::string out;
    for (const char c : text) {
        // Where plain char is signed, a byte such as 0xE9 would be negative: it would pass for a
        // control character and print as more than two hex digits.
        const auto byte = static_cast<unsigned char>(c);
        const bool control = byte < 0x20 || byte == 0x7F;
        // Escaping the backslash as well keeps quoted text unambiguous: a line feed shows as \x0A,
        // while those four characters typed out show as \x5Cx0A.
        const bool quotedOut = as == ShownAs::kQuoted && (byte >= 0x80 || c == '"' || c == '\\');
        if (!control && !quotedOut) {
            out += c;
        } else {
            // An escape takes four characters and the terminator.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

std::string SizeReason(std::uint32_t deviceBytes, std::uint32_t fileBytes) {
    return "the TX holds " + std::to_string(deviceBytes) + " bytes, the file has " +
           std::to_string(fileBytes);
}

std::string WaitReason(unsigned seconds) {
    return "no answer from the TX within " + std::to_string(seconds) + " s";
}

std::string ModelFileFailureText(const ModelFileFailure& failure) {
    if (failure.cause == MODEL_FILE_NO_READER) return "no program is reading from this pipe";
    // Code 0 means no system error, so it gives no text instead of the system's message for
    // success.
    return failure.code != 0 ? SystemErrorText(failure.code) : "";
}

std::string FileReason(const std::string& path, const std::string& osText) {
    // The path goes in as given, without Shown, so escaping it for a terminal is left to the
    // caller.
    return osText.empty() ? "" : path + ": " + osText;
}

std::string StartReason(int code) {
    return "no thread for the transfer: " +
           std::error_code(code, std::generic_category()).message();
}

std::string LockReason(const std::string& port, long holder) {
    return Shown(ComPortPath(port.c_str())) + ": in use by process " + std::to_string(holder);
}

std::string ImageFileReason(const std::string& path, const ImageLoadError& error) {
    const std::string line = std::to_string(error.line);
    switch (error.code) {
        case IMAGE_OK:
            return "";
        case IMAGE_OPEN_ERROR:
        case IMAGE_READ_ERROR:
            // The loader reads through the C runtime on every platform, so
            // its error numbers are errno values there too.
            if (error.osError == 0) return FileReason(path, "not a regular file");
            return FileReason(path, std::generic_category().message(error.osError));
        case IMAGE_NOT_SREC:
            return FileReason(path, "not an S-record file");
        case IMAGE_BAD_CHECKSUM:
            return FileReason(path, "a record's checksum is wrong on line " + line);
        case IMAGE_CUT_IN_RECORD:
            return FileReason(path, "ends inside a record on line " + line);
        case IMAGE_MARK_BEFORE_RECORD:
            return FileReason(path, "line " + line + ": a byte-order mark before the record");
        case IMAGE_SECOND_RECORD:
            return FileReason(path, "line " + line + ": a second record on the line");
        case IMAGE_TEXT_BEFORE_RECORD:
            return FileReason(path, "line " + line + ": other text before the record");
        case IMAGE_NO_TERMINATION:
            return FileReason(path, "no termination record");
        case IMAGE_NO_DATA:
            return FileReason(path, "no data in the firmware window");
    }
    return "";
}

std::string TransferReason(const std::string& port, std::int32_t operation,
                           const XferOutcome& outcome, std::uint32_t fileBytes,
                           unsigned waitSeconds) {
    const std::int32_t result = outcome.result;
    const ComFailure& link = outcome.failure;
    const std::uint32_t rate = XferRate(operation);
    // The order matters from here on: a start error outranks the result, and a known lock holder
    // outranks the link's own failure, since it names the process.
    if (outcome.startError != 0) return StartReason(outcome.startError);
    if (result == XFER_PORT_ERROR && link.holder != 0) return LockReason(port, link.holder);
    if (result == XFER_PORT_ERROR) return PortReason(port, link, rate);
    if (result == XFER_SIZE_MISMATCH) return SizeReason(outcome.deviceSize, fileBytes);
    // Past this line only a communication failure is left; success, a cancel and other results add
    // nothing.
    if (result != XFER_COMM_ERROR) return "";
    // A gone line says so whenever it went; a TX that never answered within
    // the time given is the give-up's story.
    if (link.kind == COM_HUNG_UP) return PortReason(port, link, rate);
    // With waitSeconds at 30 and no connection made, this gives "no answer from the TX within 30
    // s", even if the link also recorded an error code. Once connected, or with 0, the code
    // decides.
    if (waitSeconds != 0 && !outcome.connected) return WaitReason(waitSeconds);
    // Otherwise a reason only when a system call failed: a TX that stops
    // answering is the message's own story.
    if (link.code != 0) return PortReason(port, link, rate);
    return "";
}

std::string DoctorHint(const std::string& port) {
    // The port appears as the caller named it, not as the ComPortPath form that the failure
    // reasons use.
    return "pelmora-cli doctor " + Shown(port) + " tells more";
}
