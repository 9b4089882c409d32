#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the child's first line of output, up to timeoutMs.
bool ReadFirstLine(int fd, int timeoutMs, std::string* line) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the sim ended before it said where it is
        if (c == '\n') return true;
        *line += c;
    }
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecSim(int out, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    dup2(out, STDOUT_FILENO);
    // Descriptors the test opened without close-on-exec (a port held open,
    // say) must not live on in the sim.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> args) {
    char trace[] = "/tmp/pelmora-sim-trace-XXXXXX";
    const int traceFd = mkostemp(trace, O_CLOEXEC);
    if (traceFd < 0) {
        ADD_FAILURE() << "can't create a trace file";
        return;
    }
    close(traceFd);
    tracePath_ = trace;

    std::vector<std::string> argv = {PELMORA_SIM_PATH, "--trace", tracePath_, "--no-register"};
    argv.insert(argv.end(), args.begin(), args.end());

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "can't create a pipe";
        return;
    }
    pid_ = fork();
    if (pid_ == 0) ExecSim(out[1], argv);
    close(out[1]);
    if (pid_ < 0) {
        close(out[0]);
        ADD_FAILURE() << "can't start " << PELMORA_SIM_PATH;
        return;
    }
    std::string line;
    const bool started = ReadFirstLine(out[0], 10000, &line);
    // The sim prints nothing after its port; if it ever did, it would get
    // EPIPE, which it ignores.
    close(out[0]);
    if (!started || line.empty()) {
        ADD_FAILURE() << "pelmora-sim didn't name its port (exit status " << Stop() << ")";
        return;
    }
    port_ = line;
}

SimProcess::~SimProcess() {
    Stop();
    if (!tracePath_.empty()) unlink(tracePath_.c_str());
}

std::vector<std::string> SimProcess::Trace() const {
    std::vector<std::string> lines;
    std::ifstream in(tracePath_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(all.substr(start, end - start));
    return lines;  // a line still being written has no newline yet and is left out
}

std::vector<std::string> SimProcess::Frames() const {
    std::vector<std::string> names;
    for (const std::string& line : Trace()) names.push_back(line.substr(0, line.find(' ')));
    return names;
}

bool SimProcess::WaitTrace(const std::function<bool(const std::vector<std::string>&)>& pred,
                           int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const bool ok = pred(Trace());
        if (ok || Clock::now() >= deadline) return ok;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int SimProcess::Stop() {
    if (pid_ <= 0 || status_ != -1) return status_;
    kill(pid_, SIGTERM);
    int raw = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    pid_t done;
    while ((done = waitpid(pid_, &raw, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        kill(pid_, SIGKILL);
        done = waitpid(pid_, &raw, 0);
    }
    if (done != pid_) return status_;  // already reaped by someone else: nothing to tell
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}
