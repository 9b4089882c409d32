#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "transfer/testing.h"
#include "transfer/transfer.h"

namespace {

// Stands between a worker and the caller's progress interface: keeps the
// position when nobody else does, and turns PostClose into a wake-up.
class BlockingProgress final : public IXferProgress {
public:
    explicit BlockingProgress(IXferProgress* inner) : inner_(inner) {}

    void SetRange(int maximum) override {
        if (inner_) inner_->SetRange(maximum);
    }
    int GetPos() override { return inner_ ? inner_->GetPos() : position_; }
    void SetPos(int position) override {
        position_ = position;
        if (inner_) inner_->SetPos(position);
    }
    void PostClose() override {
        if (inner_) inner_->PostClose();
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        wake_.notify_all();
    }
    void WaitClosed() {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return closed_; });
    }

private:
    IXferProgress* inner_;
    int position_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closed_ = false;
};

}  // namespace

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

std::atomic<bool> g_refuseThreads{false};

// A run that never started is a failed run, never a success left over from
// the preset result.
std::thread NotStarted(XferJob& job, int error) {
    job.m_nResult = XFER_COMM_ERROR;
    job.m_nStartError = error;
    return {};
}

}  // namespace

void XferRefuseThreadsForTest(bool refuse) {
    g_refuseThreads.store(refuse);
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
    if (g_refuseThreads.load()) return NotStarted(job, EAGAIN);
    job.m_nStartError = 0;
    // std::thread throws when the system has no thread to give (a process
    // limit reached); left alone that would end the program from inside a
    // dialog.
    try {
        return std::thread([routine, &job] { routine(&job); });
    } catch (const std::system_error& e) {
        return NotStarted(job, e.code().value() != 0 ? e.code().value() : EAGAIN);
    }
}

std::int32_t XferRun(XferJob& job) {
    IXferProgress* caller = job.m_pProgress;
    BlockingProgress progress(caller);
    job.m_pProgress = &progress;

    progress.SetRange(XferInitialRange(job));
    progress.SetPos(0);

    std::thread worker = XferStart(job);
    if (!worker.joinable()) {
        job.m_pProgress = caller;
        return job.m_nResult;
    }
    progress.WaitClosed();
    worker.join();
    job.m_pProgress = caller;
    return job.m_nResult;
}
