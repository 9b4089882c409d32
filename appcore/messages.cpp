/*
 * Turns outcome codes into a text and an icon. Transfer results use a table indexed by operation,
 * file outcomes a plain switch. The texts are string literals, so callers never free them.
 */
#include "appcore/messages.h"

#include "transfer/transfer.h"

namespace {

struct OperationTexts {
    const char* cancelled;
    const char* failed;
    const char* done;  // nullptr: success shows nothing
};

// Indexed directly by the OP_* value: rows must keep that order, and a new operation also needs
// the range check in MsgForTransfer widened.
const OperationTexts kTexts[] = {
    /* OP_MODEL_DOWNLOAD  */ {"download cancel", "download fail!", nullptr},
    /* OP_MODEL_UPLOAD    */ {"upload cancel", "upload fail!", "upload complete"},
    /* OP_FIRMWARE_UPDATE */ {"update cancel", "update fail!", "update complete"},
};

}  // namespace

Message MsgForTransfer(std::int32_t operation, std::int32_t result) {
    if (operation < OP_MODEL_DOWNLOAD || operation > OP_FIRMWARE_UPDATE)
        return {nullptr, MsgIcon::None};
    const OperationTexts& t = kTexts[operation];
    switch (result) {
        case XFER_OK:
            return t.done ? Message{t.done, MsgIcon::Information} : Message{nullptr, MsgIcon::None};
        case XFER_CANCELLED:
            return {t.cancelled, MsgIcon::Error};
        case XFER_PORT_ERROR:
            return {"com port open error!", MsgIcon::Error};
        // Any other code counts as a failure: OP_MODEL_UPLOAD with an unlisted result gives
        // "upload fail!".
        default:
            return {t.failed, MsgIcon::Error};
    }
}

Message MsgForFile(FileOutcome outcome) {
    switch (outcome) {
        case FILE_OPEN_ERROR:
            return {"file open error!", MsgIcon::Error};
        case FILE_READ_ERROR:
            return {"file read error!", MsgIcon::Error};
        case FILE_WRITE_ERROR:
            return {"file write error!", MsgIcon::Error};
        case FILE_SIZE_ERROR:
            return {"file size error!", MsgIcon::Error};
        default:
            return {nullptr, MsgIcon::None};
    }
}
