// One runner for the programs that tests and benchmarks start as child
// processes (pelmora-cli, pelmora-sim, srec_cat): fork and exec with the
// child's standard streams, environment and limits as the caller sets them,
// its output collected, and its end with the exit status and CPU time.
//
// Free of GoogleTest, so the benchmarks use it too; the test-side wrappers
// (cli_child.h, sim_process.h) report failures as test failures.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ChildSetup {
    // Where a standard output or error stream goes.
    enum Stream {
        INHERIT,  // this process's own
        PIPE,     // a pipe, read through ReadLine, WaitErr and Finish
        DISCARD,  // /dev/null
        FILE,     // the file at outPath/errPath, opened read-write (a terminal)
        TO_OUT,   // stderr only: wherever stdout goes
        CLOSED,   // closed, as a caller's `>&-` leaves it
    };
    Stream out = PIPE;
    Stream err = PIPE;
    std::string outPath, errPath;
    std::string stdinPath;     // opened as stdin; "" keeps this process's
    bool stdinClosed = false;  // stdin closed, as `<&-` leaves it
    // SIGINT, SIGTERM and SIGHUP start as SIG_DFL, whatever this process
    // does with them; these are then set to SIG_IGN, as nohup or a
    // background job leaves them.
    std::vector<int> ignoredSignals;
    std::vector<std::string> env;  // NAME=VALUE, ahead of (so winning over) the inherited ones
    long fileSizeLimit = -1;       // RLIMIT_FSIZE when >= 0; SIGXFSZ is then ignored
    long processLimit = -1;        // RLIMIT_NPROC when >= 0, set after the user change
    long memoryLimit = -1;         // RLIMIT_AS in bytes when >= 0: a runaway allocation fails
    // When set, the child becomes this user and group (dropping its
    // supplementary groups) before exec.
    bool changeUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    bool closeOtherFds = false;      // close every descriptor above 2 that isn't close-on-exec
    bool clearSignalMask = false;    // start with no signal blocked, whatever this thread blocks
    unsigned long timerSlackNs = 0;  // the child's timer slack when > 0 (inherited across exec)
};

struct ChildEnd {
    int status = -1;  // exit status, 128 + signal, or -1 when the child never ran
    bool signalled = false;
    double cpuSeconds = 0;  // user + system time of the child, all its threads
    long maxRssKb = 0;      // the child's peak resident memory in KiB (ru_maxrss)
    bool timedOut = false;  // Finish had to kill it
    std::string out, err;   // what the pipes carried, when piped
};

class ChildProcess {
public:
    ChildProcess() = default;
    // Kills a child still running and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with argv (argv[0] included, as the child sees it).
    // False when no process could be made; a program that can't be executed
    // ends with status 127 (126 when the user change failed).
    bool Start(const std::string& program, const std::vector<std::string>& argv,
               const ChildSetup& setup = {});

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !ended_; }

    // Reads piped stdout up to the first line end, within timeoutMs; false
    // when the line doesn't come (the child ended, or the time ran out).
    bool ReadLine(std::string* line, int timeoutMs);
    // Closes this side of the stdout pipe: the child's later writes get EPIPE.
    void CloseOut();

    // Collects piped output until stderr holds text or timeoutMs pass.
    bool WaitErr(const std::string& text, int timeoutMs);
    const std::string& err() const { return end_.err; }

    // Collects the piped output to its end and waits for the child; after
    // timeoutMs (< 0: no limit) kills it (timedOut). Once ended, returns the
    // same again.
    ChildEnd Finish(int timeoutMs = -1);

    // Sends sig (none when 0) and waits up to graceMs (< 0: no limit), then
    // kills. Output still in the pipes is dropped.
    ChildEnd Stop(int sig, int graceMs = -1);

private:
    bool Pump(int timeoutMs);
    bool Reap(int timeoutMs);

    pid_t pid_ = -1;
    bool ended_ = false;
    int out_ = -1;
    int err_ = -1;
    ChildEnd end_;
};

// Seconds on the monotonic clock.
double NowSeconds();
