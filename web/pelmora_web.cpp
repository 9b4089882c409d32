// The web edition's entry points: what the page (web/session.js) calls in
// the module. The window's Start command, cut where the page must ask the
// user for something: a file is loaded first (the page has put it in the
// module's file system), then the transfer runs, then the page reads the
// model data out or shows the outcome's message.
//
// There is one thread. The worker routine runs on it under ASYNCIFY: each
// time the link waits for the port, the call unwinds to the browser and
// resumes when the wait ends, so pelmora_run returns a promise to the page.
// Its progress calls, and PostClose, come back synchronously as on the
// window's thread.
#include <emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/resource.h"
#include "appcore/messages.h"
#include "appcore/modelfile.h"
#include "appcore/reasons.h"
#include "image/image.h"
#include "serial/serial.h"
#include "serial/trace.h"
#include "transfer/transfer.h"
#include "ui/ui.h"

// clang-format off
EM_JS(void, JsProgress, (int position, int range), {
    if (Module.onPelmoraProgress) Module.onPelmoraProgress(position, range);
});
// clang-format on

namespace {

// The transfer buffer: the model data either way, or the firmware image.
std::vector<std::uint8_t> g_buffer(XFER_BUFFER_SIZE);
// What the last load put in the buffer, for the run after it.
std::uint32_t g_loadedSize = 0;
std::uint32_t g_loadedBlocks = 0;
// The job under way, for a cancel; nullptr between runs.
XferJob* g_job = nullptr;
// The last download's model data size.
std::uint32_t g_dataSize = 0;
// Why the last run failed, in the words pelmora-cli and the window use.
std::string g_reason;

class PageProgress final : public IXferProgress {
public:
    void SetRange(int maximum) override {
        range_ = maximum;
        JsProgress(position_, range_);
    }
    int GetPos() override { return position_; }
    void SetPos(int position) override {
        position_ = position;
        JsProgress(position_, range_);
    }
    // The run returns right after; the page learns of the end from its promise.
    void PostClose() override {}

private:
    int range_ = 1;
    int position_ = 0;
};

// The run's trace, for the page's console and the tests: what the link
// noted at the open and each command tried again. Reads and writes are left
// out: they pass by the hundred a second.
class PageTrace final : public IComTrace {
public:
    void Event(const ComTraceEvent& event) override {
        switch (event.kind) {
            case COM_TRACE_MODEM_LINES_KEPT:
                lines_ += std::string("modem lines left as they are: ") + event.text + "\n";
                break;
            case COM_TRACE_RETRY:
                lines_ += std::string("retry ") + (event.text ? event.text : "?") + " " +
                          std::to_string(event.number) + "/" + std::to_string(event.total) + "\n";
                break;
            default:
                break;
        }
    }
    std::string lines_;
};

PageTrace g_trace;

const char* ControlText(const DlgTemplate& dialog, int id, CtlKind kind) {
    for (int i = 0; i < dialog.controlCount; ++i) {
        const CtlTemplate& control = dialog.controls[i];
        if (control.id == id && control.kind == kind) return control.text;
    }
    return "";
}

// A text as a JSON string: the templates' texts are UTF-8, which JSON
// carries as it is; only quotes, backslashes and control bytes are escaped.
std::string Quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Field(const char* name, const char* text) {
    return Quoted(name) + ":" + Quoted(text);
}

const char* IconName(MsgIcon icon) {
    switch (icon) {
        case MsgIcon::Error:
            return "error";
        case MsgIcon::Information:
            return "information";
        default:
            return "none";
    }
}

}  // namespace

extern "C" {

// The window's texts for the page, by name, as one JSON object:
//   caption     the main dialog's caption
//   port        the port's label
//   start       the Start button
//   cancel      the progress dialog's Cancel
//   operations  in the main dialog's order, each {name, code (OP_*), label
//               (its radio button), progress (the progress dialog's caption)}
//   files       the file steps' messages: open, read, write, size
// The page looks everything up by these names, so each text and each code
// is named here and nowhere in the page.
EMSCRIPTEN_KEEPALIVE const char* pelmora_labels() {
    struct Operation {
        const char* name;
        int code;
        int radio;
    };
    static const Operation kOperations[] = {
        {"download", OP_MODEL_DOWNLOAD, IDC_RADIO_DOWNLOAD},
        {"upload", OP_MODEL_UPLOAD, IDC_RADIO_UPLOAD},
        {"update", OP_FIRMWARE_UPDATE, IDC_RADIO_UPDATE},
    };
    static const std::string json = [] {
        std::string operations;
        for (const Operation& op : kOperations) {
            if (!operations.empty()) operations += ",";
            operations += "{" + Field("name", op.name) + ",\"code\":" + std::to_string(op.code) +
                          "," +
                          Field("label", ControlText(kMainTemplate, op.radio, CtlKind::Radio)) +
                          "," + Field("progress", ProgressCaption(op.code)) + "," +
                          Field("file", FileDialogTitle(op.code)) + "}";
        }
        return "{" + Field("caption", kMainTemplate.caption) + "," +
               Field("port", ControlText(kMainTemplate, IDC_STATIC, CtlKind::Static)) + "," +
               Field("start", ControlText(kMainTemplate, IDOK, CtlKind::DefPushButton)) + "," +
               Field("cancel", ControlText(kProgressTemplate, IDOK, CtlKind::DefPushButton)) + "," +
               "\"operations\":[" + operations + "]," + "\"files\":{" +
               Field("open", MsgForFile(FILE_OPEN_ERROR).text) + "," +
               Field("read", MsgForFile(FILE_READ_ERROR).text) + "," +
               Field("write", MsgForFile(FILE_WRITE_ERROR).text) + "," +
               Field("size", MsgForFile(FILE_SIZE_ERROR).text) + "}}";
    }();
    return json.c_str();
}

// Loads the operation's input file from the module's file system into the
// transfer buffer, with the window's safety rules: a model data file the TX
// can't hold and a firmware file the loader refuses never reach the port.
// Returns a FileOutcome (FILE_OK for a download, which reads no file).
EMSCRIPTEN_KEEPALIVE int pelmora_load(int operation, const char* path) {
    g_loadedSize = 0;
    g_loadedBlocks = 0;
    switch (operation) {
        case OP_MODEL_UPLOAD:
            return ModelFileLoad(path, g_buffer.data(), &g_loadedSize);
        case OP_FIRMWARE_UPDATE:
            return ImageLoadFile(path, g_buffer.data(), &g_loadedBlocks) == 0 ? FILE_OK
                                                                              : FILE_READ_ERROR;
        default:
            return FILE_OK;
    }
}

// Runs the operation on the granted port with what the last load left in
// the buffer; resolves to its XFER_ result once the worker has ended.
EMSCRIPTEN_KEEPALIVE int pelmora_run(int operation) {
    if (g_job) return XFER_COMM_ERROR;  // one operation at a time
    XferJob job;
    PageProgress progress;
    job.m_nOperation = operation;
    job.m_pBuffer = g_buffer.data();
    job.m_pProgress = &progress;
    job.m_nDataSize = operation == OP_MODEL_UPLOAD ? g_loadedSize : 0;
    job.m_nBlockCount = g_loadedBlocks;
    job.m_strPort = ComListPorts().front();
    progress.SetRange(XferInitialRange(job));
    progress.SetPos(0);
    g_job = &job;
    g_trace.lines_.clear();
    job.m_pTrace = &g_trace;
    // Each routine called directly: a call through a pointer on the way to
    // the link's waits would not be resumable here.
    switch (operation) {
        case OP_MODEL_DOWNLOAD:
            ModelDownloadThread(&job);
            break;
        case OP_MODEL_UPLOAD:
            ModelUploadThread(&job);
            break;
        case OP_FIRMWARE_UPDATE:
            FirmwareUpdateThread(&job);
            break;
        default:
            job.m_nResult = XFER_COMM_ERROR;
            break;
    }
    g_job = nullptr;
    if (operation == OP_MODEL_DOWNLOAD) g_dataSize = job.m_nDataSize;
    g_reason = TransferReason(job.m_strPort, operation, XferOutcomeOf(job), job.m_nDataSize, 0);
    return job.m_nResult;
}

// Asks the run under way to stop; its worker ends at its next poll point.
EMSCRIPTEN_KEEPALIVE void pelmora_cancel() {
    if (g_job) g_job->m_bCancel.store(true, std::memory_order_release);
}

// The model data of the last download that succeeded: from the buffer's start.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* pelmora_data() {
    return g_buffer.data();
}
EMSCRIPTEN_KEEPALIVE std::uint32_t pelmora_data_size() {
    return g_dataSize;
}

// The window's message for a run's result: its text ("" for none) and its
// icon ("none", "error" or "information").
EMSCRIPTEN_KEEPALIVE const char* pelmora_transfer_text(int operation, int result) {
    const Message message = MsgForTransfer(operation, result);
    return message.text ? message.text : "";
}
EMSCRIPTEN_KEEPALIVE const char* pelmora_transfer_icon(int operation, int result) {
    return IconName(MsgForTransfer(operation, result).icon);
}

// Why the last run failed, from the page's own link: "web-serial: the line
// went away" and the like, as pelmora-cli words it; "" where the message
// says it all.
EMSCRIPTEN_KEEPALIVE const char* pelmora_transfer_reason() {
    return g_reason.c_str();
}

// The last run's trace: one line for each thing noted ("" for none).
EMSCRIPTEN_KEEPALIVE const char* pelmora_trace() {
    return g_trace.lines_.c_str();
}

// The message for a failed file step ("" for FILE_OK); its icon is Error.
EMSCRIPTEN_KEEPALIVE const char* pelmora_file_text(int outcome) {
    const Message message = MsgForFile(static_cast<FileOutcome>(outcome));
    return message.text ? message.text : "";
}

}  // extern "C"
