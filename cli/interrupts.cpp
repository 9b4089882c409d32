/*
 * Counts interrupts and turns the first one during an attached job into its cancel flag. One mutex
 * guards the job pointer, so Detach waits for an Interrupt still using the job. Once an interrupt
 * has come, Attach refuses a job.
 */
#include <cstdio>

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
}

bool InterruptRule::Came() const {
    return came_.load();
}

bool InterruptRule::Interrupt() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    came_.store(true);
    // Still counted: without a job, the next interrupt after the hold returns true.
    if (holding_) return false;
    if (job_ && ++inJob_ == 1) {
        job_->m_bCancel.store(true);
        if (!job_->m_bConnected.load()) std::fprintf(stderr, "%s\n", kCancelWhileWaiting);
        return false;
    }
    return job_ != nullptr || count_ > 1;
}
