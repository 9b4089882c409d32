// Transfers: the three worker routines that run one operation against the TX,
// the record they share with whoever started them, and the small interface
// through which they reach a window (or a terminal, or a test).
//
// A worker:
//   - installs the job's trace sink, if any, on its thread (ComSetTrace);
//   - opens the port at the operation's rate (57600 for model data, 375000 for
//     the firmware update); a failed open gives XFER_PORT_ERROR;
//   - repeats the connect exchange until the TX answers, reading the cancel
//     flag only after a failed exchange;
//   - runs the operation, reading the cancel flag at fixed poll points and
//     moving the progress forward;
//   - closes the port on every path, stores m_nResult and the link's failure
//     (m_linkFailure), removes the trace sink, then calls PostClose() and
//     touches nothing more.
//
// Threads: the starter writes the record's inputs before the worker starts and
// reads its outputs after PostClose; in between it writes nothing but
// m_bCancel. The progress calls come from the worker thread and must be
// answered synchronously; PostClose must only queue the notice.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// MODEL_CHUNK and MODEL_MAX_SIZE, the model data's chunk and limit, come with
// the TX's command set.
#include "protocol/commands.h"
#include "serial/serial.h"

class IComTrace;  // serial/trace.h

enum : std::int32_t {
    OP_MODEL_DOWNLOAD = 0,
    OP_MODEL_UPLOAD = 1,
    OP_FIRMWARE_UPDATE = 2,
};

enum : std::int32_t {
    XFER_OK = 0,
    XFER_CANCELLED = -1,
    XFER_PORT_ERROR = -2,
    XFER_COMM_ERROR = -3,
    XFER_SIZE_MISMATCH = -4,
};

enum : std::uint32_t {
    // The transfer buffer that a job's m_pBuffer points to: model data, or
    // the firmware image (at least IMAGE_PREPARED bytes) and room beyond it.
    XFER_BUFFER_SIZE = 0xA0000,
    MODEL_RATE = 57600,
    FIRMWARE_RATE = 375000,
};

// What a worker sees of the window it reports to.
class IXferProgress {
public:
    virtual ~IXferProgress() = default;
    virtual void SetRange(int maximum) = 0;  // minimum is always 0
    virtual int GetPos() = 0;
    virtual void SetPos(int position) = 0;
    // The port is open and the worker starts asking for the TX: the moment a
    // front end says that it waits for the TX. Called once, on the worker's
    // thread, and only when the port opened.
    virtual void PortOpen() {}
    // The worker is done: m_nResult (and for a download m_nDataSize) hold the
    // outcome. Must not wait for the receiver; the worker returns right after.
    virtual void PostClose() = 0;
};

// Makes the thread a worker runs on: body on a new thread in *thread, and 0;
// or the system's error number when it has no thread to give (a process
// limit reached). XferNewThread is the one that runs; a test passes another
// to see a refusal through.
using XferThreadStarter = int (*)(std::function<void()> body, std::thread* thread);
int XferNewThread(std::function<void()> body, std::thread* thread);

// The hand-over record between the starter and the worker.
struct XferJob {
    std::uint32_t m_nBlockCount = 0;  // firmware update: data blocks to write
    std::int32_t m_nOperation = OP_MODEL_DOWNLOAD;
    std::int32_t m_nResult = XFER_OK;
    std::atomic<bool> m_bCancel{false};  // written by the starter's thread, read by the worker
    std::uint8_t* m_pBuffer = nullptr;   // transfer buffer; model workers advance it
    std::string m_strPort;
    std::uint32_t m_nDataSize = 0;  // model data bytes: upload input, download output
    IXferProgress* m_pProgress = nullptr;
    // Why XferStart could not start a worker: the system's error number (or
    // EINVAL for an operation code without one); 0 while a worker ran.
    int m_nStartError = 0;
    // Where the worker's thread tells what happens on the line, if anywhere:
    // installed on that thread (ComSetTrace) from the worker's start until
    // just before PostClose, and called only there.
    IComTrace* m_pTrace = nullptr;
    // How long the connect loop keeps trying, in ms; 0 for as long as it
    // takes (until cancelled). Like the cancel flag it is read only after a
    // failed exchange, so a give-up lands at the end of the attempt under way;
    // the run then ends as XFER_COMM_ERROR with m_bConnected false.
    std::uint32_t m_nConnectWaitMs = 0;
    // Set by the worker once the TX has answered the connect exchange; the
    // starter may read it at any time.
    std::atomic<bool> m_bConnected{false};
    // Upload: the model data size the TX reported, for a size mismatch.
    std::uint32_t m_nDeviceSize = 0;
    // What the worker moved: model data bytes, or firmware blocks written.
    std::uint32_t m_nMoved = 0;
    // The link's failure that a failed run ended on, taken on the worker's
    // thread as it ended (ComLastFailure): a refused open with its step,
    // code, holder and driver rate, or the read or write that failed. All
    // zero after a run that succeeded.
    ComFailure m_linkFailure;
    // How XferStart makes the worker's thread; nullptr for XferNewThread.
    XferThreadStarter m_pStartThread = nullptr;
};

// What a run came to, in one record, for whoever tells a person why: the
// result, the link's failure, why no worker started (the system's error
// number; 0 when one ran), whether the TX answered, its model data size (0
// unless asked), and what was moved.
struct XferOutcome {
    std::int32_t result = XFER_OK;
    ComFailure failure;
    int startError = 0;
    bool connected = false;
    std::uint32_t deviceSize = 0;
    std::uint32_t moved = 0;
};

// The outcome a job's fields hold once its run has ended.
XferOutcome XferOutcomeOf(const XferJob& job);

// Thread entry points; each takes the XferJob and returns 0.
unsigned ModelDownloadThread(void* param);
unsigned ModelUploadThread(void* param);
unsigned FirmwareUpdateThread(void* param);

// The entry point above that runs an operation (OP_*); nullptr for an
// unknown code. For a caller that runs the worker on a thread of its own
// choosing, or on its own (the browser has none to give).
using XferRoutine = unsigned (*)(void* param);
XferRoutine XferRoutineFor(std::int32_t operation);

// The line rate an operation's worker opens the port at: MODEL_RATE for the
// model data, FIRMWARE_RATE for the update; 0 for an unknown code.
std::uint32_t XferRate(std::int32_t operation);

// The progress range a run starts with: 1 for a download (the TX tells the
// real size later), the low 16 bits of the byte count for an upload or of the
// block count for an update.
int XferInitialRange(const XferJob& job);

// Starts the operation's worker on a new thread (m_pStartThread). The caller
// joins the thread once PostClose has arrived. When no worker runs (an
// unknown operation code, or the system can't make a thread: process limits)
// the returned thread is not joinable, m_nResult is XFER_COMM_ERROR,
// m_nStartError says why, and no PostClose comes.
std::thread XferStart(XferJob& job);

// Runs one transfer to its end for a caller without a window: sets the
// job's progress (if any) to its initial range and position 0, starts the
// worker, waits for it to end and returns its outcome. The cancel flag is
// left as the caller set it, so a cancel that comes before the start still
// counts. The job's m_pProgress, if any, receives the progress calls on the
// worker's thread and is told of the close.
XferOutcome XferRun(XferJob& job);
