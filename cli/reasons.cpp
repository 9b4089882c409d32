#include "cli/reasons.h"

#include <system_error>

#include "platform/errortext.h"

LinkFailure LinkFailure::Last() {
    return {ComLastStep(), ComLastErrorKind(), ComLastErrorCode(), ComLastLockHolder()};
}

std::string LinkFailureText(const LinkFailure& failure) {
    switch (failure.kind) {
        case COM_NO_ERROR:
            return "";
        case COM_SYSTEM_ERROR:
            return SystemErrorText(failure.code);
        case COM_TIMED_OUT:
            return "timed out";
        case COM_HUNG_UP:
            return "the line hung up";
    }
    return "";
}

std::string FileReason(const std::string& path, const std::string& osText) {
    return osText.empty() ? "" : path + ": " + osText;
}

std::string StartReason(int code) {
    return "no thread for the transfer: " +
           std::error_code(code, std::generic_category()).message();
}

std::string LockReason(const std::string& port, long holder) {
    return ComPortPath(port.c_str()) + ": in use by process " + std::to_string(holder);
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
        case IMAGE_NO_TERMINATION:
            return FileReason(path, "no termination record");
        case IMAGE_NO_DATA:
            return FileReason(path, "no data in the firmware window");
    }
    return "";
}
