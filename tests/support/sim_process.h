// A pelmora-sim child process for tests: started on a fresh pseudo-terminal
// with a trace file, stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

class SimProcess {
public:
    // Starts pelmora-sim with "--trace <temp file> --no-register" and the
    // given arguments, and waits for the port path on its first line of stdout.
    // Its stderr goes to errPath when given, else to this process's.
    // Fails the current test (ADD_FAILURE) if the sim doesn't start.
    explicit SimProcess(std::vector<std::string> args = {}, const std::string& errPath = "");
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& port() const { return port_; }
    pid_t pid() const { return child_.pid(); }
    const std::string& tracePath() const { return tracePath_; }

    // Every complete line of the trace so far.
    std::vector<std::string> Trace() const;
    // The first word of every trace line: the frame's name (CONNECT, MODEL_SIZE, ...).
    std::vector<std::string> Frames() const;
    // Waits until pred holds for the trace lines, up to timeoutMs; returns pred's last value.
    bool WaitTrace(const std::function<bool(const std::vector<std::string>&)>& pred,
                   int timeoutMs = 10000) const;
    // SIGTERM, wait; returns the exit status (or 128 + signal). Idempotent.
    int Stop();

private:
    ChildProcess child_;
    std::string port_;
    std::string tracePath_;
};
