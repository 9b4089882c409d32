// What pelmora-cli asks of the system, one file per platform
// (platform_posix.cpp, platform_win32.cpp): its arguments, interrupts during
// a run and a save, whether stderr is a terminal, and the wording of a link
// failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/reasons.h"
#include "transfer/transfer.h"

// The program's arguments as argc and argv, each in the encoding the
// program holds file names in (platform/filename.h). On Windows they come
// from the command line's UTF-16 text: main's argv has them in the system's
// code page, with "?" for every character it can't hold. Elsewhere they
// are main's own.
class Arguments {
public:
    Arguments(int argc, char** argv);
    int count() const { return static_cast<int>(pointers_.size()); }
    const char* const* values() const { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<const char*> pointers_;
};

// Ctrl-C for a running transfer: the first interrupt (SIGINT, SIGTERM or
// SIGHUP, or the console's Ctrl-C or Ctrl-Break) sets the job's cancel flag,
// so the worker stops at its next poll point (and while the TX has not
// answered yet, says that this takes until the attempt under way ends); a
// second one lets go of the port and ends the program at once with status
// 130.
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

// Whether stderr is a terminal (a console on Windows), so a bar can be drawn
// there.
bool StderrIsTerminal();

// The width of the terminal on stderr in columns; 0 when unknown.
int TerminalColumns();

// A write to a pipe whose reader has gone fails with an error to report,
// instead of ending the program (POSIX's SIGPIPE); nothing to do elsewhere.
void IgnoreBrokenPipe();

// Why the link failed on port, in the platform's own words: the device and
// the step with the system's text; "X is not a serial port" for a file or
// device that isn't one; "X: the line went away" for a lost line, whichever
// call noticed; for a port refused for permission the group whose members
// may use it, when joining it is the usual fix; for a port held elsewhere a
// note saying so. rate is what the port was to be opened at. "" when nothing
// failed.
std::string PortReason(const std::string& port, const LinkFailure& failure, std::uint32_t rate);
