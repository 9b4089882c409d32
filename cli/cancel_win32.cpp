#include "cli/cancel.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The console calls its handlers on a thread of its own, with no context:
// the count of interrupts is the one thing they share with the watcher.
std::atomic<int> g_interrupts{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // Closing the console, logging off and shutting down keep their usual end.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupts.fetch_add(1) > 0) ExitProcess(130);
    return TRUE;
}

}  // namespace

struct CancelOnSignal::State {
    explicit State(XferJob& j) : job(j) {}
    void Watch();

    XferJob& job;
    std::atomic<bool> stop{false};
    std::thread watcher;
};

CancelOnSignal::CancelOnSignal(XferJob& job) : state_(std::make_unique<State>(job)) {
    g_interrupts.store(0);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    state_->watcher = std::thread([s = state_.get()] { s->Watch(); });
}

CancelOnSignal::~CancelOnSignal() {
    state_->stop.store(true);
    state_->watcher.join();
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

void CancelOnSignal::State::Watch() {
    while (!stop.load()) {
        // Set again on every round: the run clears the flag as it starts, and
        // an interrupt may have come just before that.
        if (g_interrupts.load() > 0) job.m_bCancel.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
