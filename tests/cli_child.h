// Runs pelmora-cli as a child process with its stdout and stderr captured.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ordinary_user.h"

struct CliResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct CliSetup {
    long fileSizeLimit = -1;  // RLIMIT_FSIZE for the child when >= 0
    long processLimit = -1;   // RLIMIT_NPROC for the child when >= 0
    std::string stderrPath;   // open this (a terminal) as stderr instead of a pipe
    std::string stdinPath = "/dev/null";
    bool ordinaryUser = false;     // when run as root, drop to "nobody" first
    std::vector<std::string> env;  // NAME=VALUE added to the environment
};

class CliChild {
public:
    explicit CliChild(const std::vector<std::string>& args, const CliSetup& setup = {}) {
        int out[2], err[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 || (setup.stderrPath.empty() && ::pipe2(err, O_CLOEXEC) != 0)) {
            ADD_FAILURE() << "pipe";
            return;
        }
        std::vector<std::string> words = {"pelmora-cli"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> vars = setup.env;
        for (char** e = environ; *e; ++e) vars.push_back(*e);
        std::vector<char*> envp;
        for (std::string& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        const OrdinaryUser user = setup.ordinaryUser ? TheOrdinaryUser() : OrdinaryUser{};
        const std::string program =
            user.drop ? ProgramForOthers(PELMORA_CLI_PATH) : PELMORA_CLI_PATH;

        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here to exec.
            const int errFd = setup.stderrPath.empty() ? err[1] : ::open(setup.stderrPath.c_str(), O_RDWR | O_NOCTTY);
            const int in = ::open(setup.stdinPath.c_str(), O_RDONLY);
            ::dup2(in, 0);
            ::dup2(out[1], 1);
            ::dup2(errFd, 2);
            if (setup.fileSizeLimit >= 0) {
                ::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
                rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit), RLIM_INFINITY};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            // The user first: a process limit set before the switch would
            // already count against the new user at exec.
            if (!BecomeOrdinaryUser(user)) ::_exit(126);
            if (setup.processLimit >= 0) {
                rlimit limit{static_cast<rlim_t>(setup.processLimit),
                             static_cast<rlim_t>(setup.processLimit)};
                ::setrlimit(RLIMIT_NPROC, &limit);
            }
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
        if (err[1] >= 0) ::close(err[1]);
        err_ = err[0];
    }

    ~CliChild() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
    }
    CliChild(const CliChild&) = delete;
    CliChild& operator=(const CliChild&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& err() const { return result_.err; }

    // Collects output until stderr holds text or timeoutMs pass; true if it does.
    bool WaitErr(const std::string& text, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (result_.err.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Pump(static_cast<int>(left.count()))) break;
        }
        return result_.err.find(text) != std::string::npos;
    }

    // Collects everything up to the child's end and its exit status.
    CliResult Finish(int timeoutMs = 60000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out_ >= 0 || err_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                ADD_FAILURE() << "pelmora-cli still running after " << timeoutMs << " ms";
                ::kill(pid_, SIGKILL);
                break;
            }
            Pump(static_cast<int>(left.count()));
        }
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        result_.status = status_;
        return result_;
    }

private:
    // One round of reading; false once both pipes are at their end.
    bool Pump(int timeoutMs) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0) return false;
        if (::poll(fds, 2, timeoutMs) <= 0) return true;
        Drain(fds[0], out_, result_.out);
        Drain(fds[1], err_, result_.err);
        return true;
    }
    static void Drain(const pollfd& p, int& fd, std::string& into) {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<std::size_t>(n));
        } else {
            ::close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int status_ = -1;
    CliResult result_;
};

inline CliResult RunCli(const std::vector<std::string>& args, const CliSetup& setup = {}) {
    return CliChild(args, setup).Finish();
}
