#include "cli/cancel.h"

#include <windows.h>

#include <atomic>

namespace {

// The console calls its handlers on a thread of its own, with no context: the
// running job's cancel flag and the count of interrupts are all they share.
std::atomic<std::atomic<bool>*> g_cancel{nullptr};
std::atomic<int> g_interrupts{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // Closing the console, logging off and shutting down keep their usual end.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_interrupts.fetch_add(1) > 0) ExitProcess(130);
    if (std::atomic<bool>* cancel = g_cancel.load()) cancel->store(true);
    return TRUE;
}

}  // namespace

struct CancelOnSignal::State {};

CancelOnSignal::CancelOnSignal(XferJob& job) : state_(std::make_unique<State>()) {
    g_interrupts.store(0);
    g_cancel.store(&job.m_bCancel);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

CancelOnSignal::~CancelOnSignal() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_cancel.store(nullptr);
}

namespace {

// A save in progress: the console's interrupts are swallowed until it ends.
BOOL WINAPI HoldConsoleEvent(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

}  // namespace

struct HoldSignals::State {};

HoldSignals::HoldSignals() : state_(std::make_unique<State>()) {
    SetConsoleCtrlHandler(HoldConsoleEvent, TRUE);
}

HoldSignals::~HoldSignals() {
    SetConsoleCtrlHandler(HoldConsoleEvent, FALSE);
}
