// The three worker routines. Each keeps the same frame: open, connect until the
// TX answers or the user cancels, run the operation's steps with their poll
// points, close, store the result, post the close notice.
#include <chrono>
#include <cstdint>

#include "image/image.h"
#include "protocol/protocol.h"
#include "serial/serial.h"
#include "serial/trace.h"
#include "transfer/transfer.h"

namespace {

bool Cancelled(const XferJob& job) {
    return job.m_bCancel.load(std::memory_order_acquire);
}

// Counts n more moved and moves the bar on by n, as the window would see
// two separate requests.
void Advance(XferJob& job, int n) {
    job.m_nMoved += static_cast<std::uint32_t>(n);
    IXferProgress* progress = job.m_pProgress;
    if (progress) progress->SetPos(progress->GetPos() + n);
}

void SetRange(XferJob& job, int maximum) {
    if (job.m_pProgress) job.m_pProgress->SetRange(maximum);
}

// The last thing a worker does: after PostClose the job may be gone, and
// with it the caller's trace sink. A failed run keeps the link's failure it
// ended on, which only this thread can read.
unsigned HandBack(XferJob& job) {
    job.m_linkFailure = job.m_nResult == XFER_OK ? ComFailure{} : ComLastFailure();
    ComSetTrace(nullptr);
    if (job.m_pProgress) job.m_pProgress->PostClose();
    return 0;
}

unsigned Finish(XferJob& job, COMPORT* port, std::int32_t result) {
    ComClose(port);
    job.m_nResult = result;
    return HandBack(job);
}

// Repeats the connect exchange until it succeeds (XFER_OK) or, after a failed
// exchange, the cancel flag is found set. No pause beyond the exchange's own
// time-outs: the TX may be switched on at any moment. A line that is gone
// (adapter unplugged) can never answer and would fail every exchange at once,
// spinning the loop; that ends the run as a communication failure.
std::int32_t Connect(XferJob& job, COMPORT* port) {
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::milliseconds wait(job.m_nConnectWaitMs);
    for (std::uint32_t tries = 1; DevConnect(port) != DEV_OK; ++tries) {
        if (Cancelled(job)) return XFER_CANCELLED;
        if (ComLineLost(port)) return XFER_COMM_ERROR;
        if (wait.count() != 0 && std::chrono::steady_clock::now() - start >= wait)
            return XFER_COMM_ERROR;
        if (IComTrace* trace = ComGetTrace()) {
            ComTraceEvent event;
            event.kind = COM_TRACE_CONNECT_TRY;
            event.number = tries + 1;
            trace->Event(event);
        }
    }
    job.m_bConnected.store(true, std::memory_order_release);
    return XFER_OK;
}

COMPORT* Open(XferJob& job, std::uint32_t rate) {
    return ComOpen(job.m_strPort.c_str(), rate, 8, COM_ONESTOPBIT, COM_NOPARITY);
}

unsigned PortError(XferJob& job) {
    job.m_nResult = XFER_PORT_ERROR;
    return HandBack(job);
}

std::int32_t DownloadSteps(XferJob& job, COMPORT* port) {
    std::uint16_t size = 0;
    if (DevModelSize(port, &size) != DEV_OK) return XFER_COMM_ERROR;
    job.m_nDataSize = size;
    SetRange(job, size);

    std::uint16_t remaining = size;
    while (remaining > 0) {
        const std::uint16_t chunk =
            remaining < MODEL_CHUNK ? remaining : std::uint16_t{MODEL_CHUNK};
        if (DevModelRead(port) != DEV_OK) return XFER_COMM_ERROR;
        // The only poll point of a chunk: the reply to the request just sent is
        // left unread when the user has cancelled.
        if (Cancelled(job)) return XFER_CANCELLED;
        if (DevReplyStart(port) != DEV_OK) return XFER_COMM_ERROR;
        std::uint8_t sum = 0;
        for (std::uint16_t i = 0; i < chunk; ++i) {
            // One byte a read: the TX may pause up to a whole one-byte time-out
            // before each data byte.
            if (DevReplyData(port, job.m_pBuffer, 1) != DEV_OK) return XFER_COMM_ERROR;
            sum = static_cast<std::uint8_t>(sum + *job.m_pBuffer);
            ++job.m_pBuffer;
        }
        if (DevReplyEnd(port, sum) != DEV_OK) return XFER_COMM_ERROR;
        remaining = static_cast<std::uint16_t>(remaining - chunk);
        Advance(job, chunk);
    }
    return XFER_OK;
}

std::int32_t UploadSteps(XferJob& job, COMPORT* port) {
    std::uint16_t size = 0;
    if (DevModelSize(port, &size) != DEV_OK) return XFER_COMM_ERROR;
    job.m_nDeviceSize = size;
    if (static_cast<std::uint32_t>(size) != job.m_nDataSize) return XFER_SIZE_MISMATCH;
    SetRange(job, static_cast<std::uint16_t>(job.m_nDataSize));

    std::uint16_t remaining = size;
    while (remaining > 0) {
        const std::uint16_t chunk =
            remaining < MODEL_CHUNK ? remaining : std::uint16_t{MODEL_CHUNK};
        if (DevModelWrite(port, job.m_pBuffer, chunk) != DEV_OK) return XFER_COMM_ERROR;
        remaining = static_cast<std::uint16_t>(remaining - chunk);
        job.m_pBuffer += chunk;
        // Polled after the chunk was acknowledged and before the end test, so a
        // cancel during the last chunk still reports a cancelled run.
        if (Cancelled(job)) return XFER_CANCELLED;
        Advance(job, chunk);
    }
    return XFER_OK;
}

// The loader's blocks are what one UPDATE_WRITE carries: the image is sent
// block by block as it lies in the buffer.
static_assert(std::uint32_t{IMAGE_BLOCK_SIZE} == std::uint32_t{UPDATE_BLOCK_SIZE});

std::int32_t UpdateSteps(XferJob& job, COMPORT* port) {
    const std::uint8_t* image = job.m_pBuffer;

    // The announcement; the cancel flag is read between its steps, but not
    // between step C and the first block.
    if (DevUpdateHeader(port, image + IMAGE_HEADER_OFFSET) != DEV_OK) return XFER_COMM_ERROR;
    if (Cancelled(job)) return XFER_CANCELLED;
    if (DevUpdateSize(port, job.m_nBlockCount * IMAGE_BLOCK_SIZE) != DEV_OK) return XFER_COMM_ERROR;
    if (Cancelled(job)) return XFER_CANCELLED;
    if (DevUpdateStepA(port) != DEV_OK) return XFER_COMM_ERROR;
    if (Cancelled(job)) return XFER_CANCELLED;
    if (DevUpdateBlocks(port) != DEV_OK) return XFER_COMM_ERROR;
    if (Cancelled(job)) return XFER_CANCELLED;
    if (DevUpdateStepB(port) != DEV_OK) return XFER_COMM_ERROR;
    if (Cancelled(job)) return XFER_CANCELLED;
    if (DevUpdateStepC(port) != DEV_OK) return XFER_COMM_ERROR;

    // Every block address in ascending order; empty blocks cost no frame but
    // still a poll of the cancel flag.
    for (std::uint32_t address = IMAGE_BASE; address < IMAGE_END; address += IMAGE_BLOCK_SIZE) {
        const std::uint8_t* block = image + (address - IMAGE_BASE);
        if (!ImageBlockIsEmpty(block)) {
            if (DevUpdateWrite(port, address, block) != DEV_OK) return XFER_COMM_ERROR;
            Advance(job, 1);
        }
        if (Cancelled(job)) return XFER_CANCELLED;
    }
    // No poll between the last block and the end: a cancel this late takes the
    // outcome of the end command.
    if (DevUpdateEnd(port) != DEV_OK) return XFER_COMM_ERROR;
    return XFER_OK;
}

using Steps = std::int32_t (*)(XferJob&, COMPORT*);

// Each worker opens the port at its own operation's rate, whatever the job's
// operation code says. The steps are a template argument, so that they are
// called directly: the browser's build makes only direct calls resumable on
// the way to the link's waits.
template <Steps steps>
unsigned RunWorker(void* param, std::int32_t operation) {
    XferJob& job = *static_cast<XferJob*>(param);
    job.m_nMoved = 0;
    ComSetTrace(job.m_pTrace);
    COMPORT* port = Open(job, XferRate(operation));
    if (!port) return PortError(job);
    if (job.m_pProgress) job.m_pProgress->PortOpen();
    const std::int32_t connected = Connect(job, port);
    if (connected != XFER_OK) return Finish(job, port, connected);
    return Finish(job, port, steps(job, port));
}

}  // namespace

unsigned ModelDownloadThread(void* param) {
    return RunWorker<DownloadSteps>(param, OP_MODEL_DOWNLOAD);
}
unsigned ModelUploadThread(void* param) {
    return RunWorker<UploadSteps>(param, OP_MODEL_UPLOAD);
}
unsigned FirmwareUpdateThread(void* param) {
    return RunWorker<UpdateSteps>(param, OP_FIRMWARE_UPDATE);
}
