#include "cli/cancel.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

struct CancelOnSignal::State {
    explicit State(XferJob& j) : job(j) {}
    void Watch();

    XferJob& job;
    sigset_t signals{};
    sigset_t previous{};
    std::atomic<bool> stop{false};
    std::thread watcher;
};

CancelOnSignal::CancelOnSignal(XferJob& job) : state_(std::make_unique<State>(job)) {
    sigemptyset(&state_->signals);
    sigaddset(&state_->signals, SIGINT);
    sigaddset(&state_->signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &state_->signals, &state_->previous);
    state_->watcher = std::thread([s = state_.get()] { s->Watch(); });
}

CancelOnSignal::~CancelOnSignal() {
    state_->stop.store(true);
    state_->watcher.join();
    pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
}

void CancelOnSignal::State::Watch() {
    bool interrupted = false;
    while (!stop.load()) {
        timespec wait{0, 50 * 1000 * 1000};
        if (sigtimedwait(&signals, nullptr, &wait) > 0) {
            if (interrupted) _exit(130);
            interrupted = true;
            job.m_bCancel.store(true);
        }
    }
}
