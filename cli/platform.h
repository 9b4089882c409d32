// What pelmora-cli asks of the system, one file per platform
// (platform_posix.cpp, platform_win32.cpp): its arguments, interrupts during
// a session and whether stderr is a terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// Whether an argument is the system's own way of asking a program for its
// help: "/?" on Windows. None elsewhere, where "/?" is a path like any. On
// every system only "-" and "--" start options, so a path that begins with
// "/" is a path.
bool AsksForHelp(const std::string& argument);

// What an interrupt does, the same on every platform: each platform's
// Interrupts below only catches them and calls Interrupt. While a job runs,
// the first interrupt sets its cancel flag, so the worker stops at its next
// poll point (and while the TX has not answered yet, says that this takes
// until the attempt under way ends); a second one ends the program at once.
// While a save is being written the first interrupt waits for it; a second
// gives up a save that blocks, saying so, and ends the program. Otherwise an
// interrupt is noted, so that no run starts after it, and a second one ends
// the program at once.
class InterruptRule {
public:
    // The job that an interrupt cancels from now; false (and nothing
    // attached) when an interrupt has already come. Detach before the job
    // goes.
    bool Attach(XferJob& job);
    void Detach();

    // While holding (a save is being written), the first interrupt waits
    // and a second ends the program.
    void Hold(bool holding);

    // One interrupt, on the catching thread; true when the program is to end
    // at once (with status 130, the port let go of first).
    bool Interrupt();

private:
    std::mutex mutex_;  // guards what follows: the catcher runs on a thread of its own
    XferJob* job_ = nullptr;
    bool holding_ = false;
    int count_ = 0;   // interrupts since the start
    int inJob_ = 0;   // of them, since the job was attached
    int inHold_ = 0;  // of them, since the save began
    std::atomic<bool> came_{false};
};

// The interrupts (SIGINT, SIGTERM and SIGHUP; the console's Ctrl-C and
// Ctrl-Break) caught for the length of a session, so that none ends the
// program half way through a step. A signal that was ignored when the
// program started stays ignored, as a background job's or nohup's is meant
// to.
class Interrupts : public InterruptRule {
public:
    // On POSIX, blocks the signals on the calling thread, so every thread
    // started after this (the worker included) leaves them to the watcher:
    // make it before any other thread. When no watcher thread can be made
    // the signals keep their usual effect; a run will then fail to start as
    // well.
    Interrupts();
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether two existing paths name one file (through a symbolic or a hard link),
// of any kind: a pipe or a terminal as well as a regular file.
bool SameFileOnDisk(const std::string& a, const std::string& b);

// Whether stderr is a terminal (a console on Windows), so a bar can be drawn
// there.
bool StderrIsTerminal();

// The width of the terminal on stderr in columns; 0 when unknown.
int TerminalColumns();

// A write to a pipe whose reader has gone fails with an error to report,
// instead of ending the program (POSIX's SIGPIPE); nothing to do elsewhere.
void IgnoreBrokenPipe();
