// Ctrl-C for a running transfer: the first SIGINT or SIGTERM sets the job's
// cancel flag, so the worker stops at its next poll point; a second one ends
// the program at once with status 130.
#pragma once

#include <signal.h>

#include <atomic>
#include <thread>

#include "transfer/transfer.h"

class CancelOnSignal {
public:
    // Blocks SIGINT and SIGTERM on the calling thread, so every thread started
    // after this (the worker included) leaves them to the watcher.
    explicit CancelOnSignal(XferJob& job);
    ~CancelOnSignal();
    CancelOnSignal(const CancelOnSignal&) = delete;
    CancelOnSignal& operator=(const CancelOnSignal&) = delete;

private:
    void Watch();

    XferJob& job_;
    sigset_t signals_{};
    sigset_t previous_{};
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};
