#include "cli/cancel.h"

#include <unistd.h>

#include <ctime>

CancelOnSignal::CancelOnSignal(XferJob& job) : job_(job) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    watcher_ = std::thread([this] { Watch(); });
}

CancelOnSignal::~CancelOnSignal() {
    stop_.store(true);
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void CancelOnSignal::Watch() {
    bool interrupted = false;
    while (!stop_.load()) {
        timespec wait{0, 50 * 1000 * 1000};
        if (sigtimedwait(&signals_, nullptr, &wait) > 0) {
            if (interrupted) _exit(130);
            interrupted = true;
        }
        // Set again on every round: the run clears the flag as it starts, and
        // a signal may have come just before that.
        if (interrupted) job_.m_bCancel.store(true);
    }
}
