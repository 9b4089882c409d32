#include <cstdio>

#include "appcore/modelfile.h"
#include "cli/platform.h"
#include "cli/reasons.h"

bool InterruptRule::Attach(XferJob& job) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (came_.load()) return false;
    job_ = &job;
    inJob_ = 0;
    return true;
}

void InterruptRule::Detach() {
    const std::lock_guard<std::mutex> lock(mutex_);
    job_ = nullptr;
}

void InterruptRule::Hold(bool holding) {
    const std::lock_guard<std::mutex> lock(mutex_);
    holding_ = holding;
    inHold_ = 0;
}

bool InterruptRule::Interrupt() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    came_.store(true);
    if (holding_) {
        // A save takes a moment, and the first interrupt waits for it; one
        // that blocks (a disk that stalls, a pipe nobody empties) is given
        // up at the second, its temporary file removed.
        if (++inHold_ == 1) return false;
        ModelFileAbandonSave();
        std::fprintf(stderr, "%s\n", kSaveGivenUp);
        return true;
    }
    if (job_ && ++inJob_ == 1) {
        job_->m_bCancel.store(true);
        if (!job_->m_bConnected.load()) std::fprintf(stderr, "%s\n", kCancelWhileWaiting);
        return false;
    }
    return job_ != nullptr || count_ > 1;
}
