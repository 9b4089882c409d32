// Runs pelmora-cli as a child process with its stdout and stderr captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/ordinary_user.h"

struct CliResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    long maxRssKb = 0;  // the child's peak resident memory
};

struct CliSetup {
    long fileSizeLimit = -1;  // RLIMIT_FSIZE for the child when >= 0
    long processLimit = -1;   // RLIMIT_NPROC for the child when >= 0
    long memoryLimit = -1;    // RLIMIT_AS for the child in bytes when >= 0
    std::string stderrPath;   // open this (a terminal) as stderr instead of a pipe
    std::string stdoutPath;   // open this as stdout instead of a pipe
    std::string stdinPath = "/dev/null";
    // Started with these closed, as `<&-`, `>&-` and `2>&-` leave them.
    bool stdinClosed = false, stdoutClosed = false, stderrClosed = false;
    std::vector<int> ignoredSignals;  // SIG_IGN from the start, as under nohup
    bool ordinaryUser = false;        // when run as root, drop to "nobody" first
    OrdinaryUser runAs;               // when runAs.drop, run as this user instead
    std::vector<std::string> env;     // NAME=VALUE added to the environment
};

class CliChild {
public:
    explicit CliChild(const std::vector<std::string>& args, const CliSetup& setup = {}) {
        std::vector<std::string> argv = {"pelmora-cli"};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildSetup child;
        child.stdinPath = setup.stdinPath;
        if (!setup.stdoutPath.empty()) {
            child.out = ChildSetup::FILE;
            child.outPath = setup.stdoutPath;
        }
        if (!setup.stderrPath.empty()) {
            child.err = ChildSetup::FILE;
            child.errPath = setup.stderrPath;
        }
        if (setup.stdoutClosed) child.out = ChildSetup::CLOSED;
        if (setup.stderrClosed) child.err = ChildSetup::CLOSED;
        child.stdinClosed = setup.stdinClosed;
        child.ignoredSignals = setup.ignoredSignals;
        child.env = setup.env;
        child.fileSizeLimit = setup.fileSizeLimit;
        child.processLimit = setup.processLimit;
        child.memoryLimit = setup.memoryLimit;
        const OrdinaryUser user = setup.runAs.drop     ? setup.runAs
                                  : setup.ordinaryUser ? TheOrdinaryUser()
                                                       : OrdinaryUser{};
        child.changeUser = user.drop;
        child.uid = user.uid;
        child.gid = user.gid;
        const std::string program =
            user.drop ? ProgramForOthers(PELMORA_CLI_PATH) : PELMORA_CLI_PATH;
        if (!child_.Start(program, argv, child)) ADD_FAILURE() << "can't start " << program;
    }

    pid_t pid() const { return child_.pid(); }
    const std::string& err() const { return child_.err(); }

    // Collects output until stderr holds text or timeoutMs pass; true if it does.
    bool WaitErr(const std::string& text, int timeoutMs) { return child_.WaitErr(text, timeoutMs); }

    // Collects everything up to the child's end and its exit status.
    CliResult Finish(int timeoutMs = 60000) {
        const ChildEnd end = child_.Finish(timeoutMs);
        if (end.timedOut) ADD_FAILURE() << "pelmora-cli still running after " << timeoutMs << " ms";
        return {end.status, end.out, end.err, end.maxRssKb};
    }

private:
    ChildProcess child_;
};

inline CliResult RunCli(const std::vector<std::string>& args, const CliSetup& setup = {}) {
    return CliChild(args, setup).Finish();
}
