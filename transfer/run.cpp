#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "transfer/transfer.h"

std::uint32_t XferRate(std::int32_t operation) {
    switch (operation) {
        case OP_MODEL_DOWNLOAD:
        case OP_MODEL_UPLOAD:
            return MODEL_RATE;
        case OP_FIRMWARE_UPDATE:
            return FIRMWARE_RATE;
        default:
            return 0;
    }
}

int XferInitialRange(const XferJob& job) {
    switch (job.m_nOperation) {
        case OP_MODEL_UPLOAD:
            return static_cast<std::uint16_t>(job.m_nDataSize);
        case OP_FIRMWARE_UPDATE:
            return static_cast<std::uint16_t>(job.m_nBlockCount);
        default:
            return 1;  // the TX tells the real size during the run
    }
}

namespace {

// A run that never started is a failed run, never a success left over from
// the preset result.
std::thread NotStarted(XferJob& job, int error) {
    job.m_nResult = XFER_COMM_ERROR;
    job.m_nStartError = error;
    return {};
}

}  // namespace

int XferNewThread(std::function<void()> body, std::thread* thread) {
    // std::thread throws when the system has no thread to give (a process
    // limit reached); left alone that would end the program from inside a
    // dialog.
    try {
        *thread = std::thread(std::move(body));
        return 0;
    } catch (const std::system_error& e) {
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
}

XferOutcome XferOutcomeOf(const XferJob& job) {
    XferOutcome outcome;
    outcome.result = job.m_nResult;
    outcome.failure = job.m_linkFailure;
    outcome.startError = job.m_nStartError;
    outcome.connected = job.m_bConnected.load();
    outcome.deviceSize =
        job.m_nOperation == OP_MODEL_DOWNLOAD ? job.m_nDataSize : job.m_nDeviceSize;
    outcome.moved = job.m_nMoved;
    return outcome;
}

XferRoutine XferRoutineFor(std::int32_t operation) {
    switch (operation) {
        case OP_MODEL_DOWNLOAD:
            return ModelDownloadThread;
        case OP_MODEL_UPLOAD:
            return ModelUploadThread;
        case OP_FIRMWARE_UPDATE:
            return FirmwareUpdateThread;
        default:
            return nullptr;
    }
}

std::thread XferStart(XferJob& job) {
    const XferRoutine routine = XferRoutineFor(job.m_nOperation);
    if (!routine) return NotStarted(job, EINVAL);
    job.m_nStartError = 0;
    const XferThreadStarter start = job.m_pStartThread ? job.m_pStartThread : XferNewThread;
    std::thread worker;
    if (const int error = start([routine, &job] { routine(&job); }, &worker); error != 0)
        return NotStarted(job, error);
    return worker;
}

// A caller without a window waits for the worker's end by joining it: the
// worker's PostClose is its last act before its thread returns.
XferOutcome XferRun(XferJob& job) {
    if (IXferProgress* progress = job.m_pProgress) {
        progress->SetRange(XferInitialRange(job));
        progress->SetPos(0);
    }
    std::thread worker = XferStart(job);
    if (worker.joinable()) worker.join();
    return XferOutcomeOf(job);
}
