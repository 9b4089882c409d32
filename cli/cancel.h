// Ctrl-C for a running transfer: the first interrupt (SIGINT, SIGTERM or
// SIGHUP, or the console's Ctrl-C or Ctrl-Break) sets the job's cancel flag,
// so the worker stops at its next poll point; a second one lets go of the
// port and ends the program at once with status 130.
#pragma once

#include <memory>

#include "transfer/transfer.h"

// One backend per platform: cancel_posix.cpp watches SIGINT and SIGTERM,
// cancel_win32.cpp the console's Ctrl-C and Ctrl-Break.
class CancelOnSignal {
public:
    // On POSIX, blocks the signals on the calling thread, so every thread
    // started after this (the worker included) leaves them to the watcher.
    // When no watcher thread can be made the signals keep their usual
    // effect; the run itself will then fail to start as well.
    explicit CancelOnSignal(XferJob& job);
    ~CancelOnSignal();
    CancelOnSignal(const CancelOnSignal&) = delete;
    CancelOnSignal& operator=(const CancelOnSignal&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// While alive, the interrupts above wait: a file being saved is finished (or
// its temporary file removed) before a signal ends the program. The signals
// take their usual effect when this ends.
class HoldSignals {
public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};
