// Ctrl-C for a running transfer: the first interrupt (SIGINT or SIGTERM, or
// the console's Ctrl-C or Ctrl-Break) sets the job's cancel flag, so the
// worker stops at its next poll point; a second one ends the program at once
// with status 130.
#pragma once

#include <memory>

#include "transfer/transfer.h"

// One backend per platform: cancel_posix.cpp watches SIGINT and SIGTERM,
// cancel_win32.cpp the console's Ctrl-C and Ctrl-Break.
class CancelOnSignal {
public:
    // On POSIX, blocks SIGINT and SIGTERM on the calling thread, so every
    // thread started after this (the worker included) leaves them to the watcher.
    explicit CancelOnSignal(XferJob& job);
    ~CancelOnSignal();
    CancelOnSignal(const CancelOnSignal&) = delete;
    CancelOnSignal& operator=(const CancelOnSignal&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};
