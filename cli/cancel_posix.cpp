/*
 * Turns interrupt signals into a job's cancel flag by keeping them blocked and having a watcher
 * thread collect them with sigtimedwait. The destructor sets the shared atomic stop flag, joins
 * the watcher and only then restores the caller's mask. HoldSignals uses the same set with no
 * watcher, so a signal that arrives meanwhile stays pending until the old mask returns.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <system_error>
#include <thread>

#include "cli/cancel.h"
#include "serial/serial.h"

namespace {

sigset_t Interrupts() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

struct CancelOnSignal::State {
    explicit State(XferJob& j) : job(j) {}
    void Watch();

    XferJob& job;
    sigset_t signals = Interrupts();
    sigset_t previous{};
    std::atomic<bool> stop{false};
    std::thread watcher;
};

CancelOnSignal::CancelOnSignal(XferJob& job) : state_(std::make_unique<State>(job)) {
    // Must come before the thread starts, because a new thread inherits its creator's mask.
    pthread_sigmask(SIG_BLOCK, &state_->signals, &state_->previous);
    try {
        state_->watcher = std::thread([s = state_.get()] { s->Watch(); });
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
    }
}

CancelOnSignal::~CancelOnSignal() {
    // Without a watcher the constructor has already put the old mask back.
    if (!state_->watcher.joinable()) return;
    state_->stop.store(true);
    state_->watcher.join();
    pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
}

void CancelOnSignal::State::Watch() {
    bool interrupted = false;
    while (!stop.load()) {
        // The 50 ms timeout bounds how long the destructor's join waits for stop to be noticed.
        timespec wait{0, 50 * 1000 * 1000};
        if (sigtimedwait(&signals, nullptr, &wait) > 0) {
            if (interrupted) {
                // The worker still holds the port; its exclusive flag would
                // outlive us and lock the next user out.
                ComReleaseAll();
                _exit(130);
            }
            interrupted = true;
            job.m_bCancel.store(true);
        }
    }
}

struct HoldSignals::State {
    sigset_t previous{};
};

HoldSignals::HoldSignals() : state_(std::make_unique<State>()) {
    const sigset_t signals = Interrupts();
    pthread_sigmask(SIG_BLOCK, &signals, &state_->previous);
}

HoldSignals::~HoldSignals() {
    pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
}
