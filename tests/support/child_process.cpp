/*
 * Runs a program as a child process with chosen streams, limits and user, and collects its output,
 * exit status, CPU time and memory use. Start forks; the child sets itself up in Exec while the
 * parent keeps the read ends of the pipes in out_ and err_. ReadLine takes bytes straight from
 * out_, whereas Pump gathers both streams into end_. Finish reads to the end and then reaps, Stop
 * signals without reading further, and both leave the exit details to Reap, which fills end_ once.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

extern char** environ;

namespace {

double Seconds(const timeval& tv) {
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

// Returns what poll expects: -1 for no limit, 0 once the time is up. The + 1 rounds up, so 0.4 ms
// left gives 1 and 0 isn't returned early.
int LeftMs(double deadline) {
    if (deadline < 0) return -1;
    const double left = (deadline - NowSeconds()) * 1000;
    return left > 0 ? static_cast<int>(left) + 1 : 0;
}

double Deadline(int timeoutMs) {
    return timeoutMs < 0 ? -1 : NowSeconds() + timeoutMs / 1000.0;
}

// In the child between fork and exec: only async-signal-safe calls.
int OpenStream(ChildSetup::Stream stream, const std::string& path, int pipeEnd) {
    switch (stream) {
        case ChildSetup::PIPE:
            return pipeEnd;
        case ChildSetup::DISCARD:
            return ::open("/dev/null", O_RDWR);
        case ChildSetup::FILE:
            return ::open(path.c_str(), O_RDWR | O_NOCTTY);
        default:
            return -1;
    }
}

// Doesn't return: a failed change of user ends in status 126 and a failed exec in 127, which the
// parent sees as the child's exit status. _exit leaves the stdio buffers copied from the parent
// unflushed.
[[noreturn]] void Exec(const std::string& program, char* const* argv, char* const* envp,
                       const ChildSetup& setup, int outPipe, int errPipe) {
    if (!setup.stdinPath.empty()) {
        const int in = ::open(setup.stdinPath.c_str(), O_RDONLY);
        ::dup2(in, STDIN_FILENO);
    }
    const int out = OpenStream(setup.out, setup.outPath, outPipe);
    const int err =
        setup.err == ChildSetup::TO_OUT ? out : OpenStream(setup.err, setup.errPath, errPipe);
    if (out >= 0) ::dup2(out, STDOUT_FILENO);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    // Closed after the opens above, which would otherwise be given the freed low numbers.
    if (setup.stdinClosed) ::close(STDIN_FILENO);
    if (setup.out == ChildSetup::CLOSED) ::close(STDOUT_FILENO);
    if (setup.err == ChildSetup::CLOSED) ::close(STDERR_FILENO);
    // An interrupt ignored by whoever started the tests (nohup, a background
    // job) would stay ignored in the child: the child starts from the default.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    // Comes after the defaults, so a signal named here stays ignored; that setting survives exec.
    for (const int signal : setup.ignoredSignals) ::signal(signal, SIG_IGN);
    // By now the streams wanted have been copied to 0, 1 and 2, so the rest can go.
    if (setup.closeOtherFds) ::syscall(SYS_close_range, 3U, ~0U, 0U);
    if (setup.clearSignalMask) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    if (setup.timerSlackNs > 0) ::prctl(PR_SET_TIMERSLACK, setup.timerSlackNs, 0UL, 0UL, 0UL);
    // 0 is a real limit; a negative value means none.
    if (setup.fileSizeLimit >= 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
        const rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit), RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (setup.memoryLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(setup.memoryLimit),
                           static_cast<rlim_t>(setup.memoryLimit)};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    // The user first: a process limit set before the switch would already
    // count against the new user at exec.
    if (setup.changeUser &&
        (::setgroups(0, nullptr) != 0 || ::setgid(setup.gid) != 0 || ::setuid(setup.uid) != 0))
        ::_exit(126);
    if (setup.processLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(setup.processLimit),
                           static_cast<rlim_t>(setup.processLimit)};
        ::setrlimit(RLIMIT_NPROC, &limit);
    }
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
}

// The -1 makes a second Close harmless and tells the reading loops that this stream is finished.
void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

double NowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

ChildProcess::~ChildProcess() {
    if (running()) Stop(SIGKILL);
    Close(out_);
    Close(err_);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& argv,
                         const ChildSetup& setup) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if ((setup.out == ChildSetup::PIPE && ::pipe2(out, O_CLOEXEC) != 0) ||
        (setup.err == ChildSetup::PIPE && ::pipe2(err, O_CLOEXEC) != 0)) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
        return false;
    }
    // Everything that allocates happens before the fork, as the child may not. The pointers lead
    // into these strings, which must stay unchanged until exec.
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    // Placed before the inherited variables, since getenv returns the first match.
    std::vector<std::string> vars = setup.env;
    for (char** e = environ; *e; ++e) vars.push_back(*e);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    // A failed exec isn't noticed here: Start still returns true, and the status is 127 later.
    if (pid_ == 0) Exec(program, args.data(), envp.data(), setup, out[1], err[1]);
    // While the parent held a write end, the pipe would not reach its end when the child exits.
    if (out[1] >= 0) ::close(out[1]);
    if (err[1] >= 0) ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (pid_ < 0) {
        Close(out_);
        Close(err_);
        return false;
    }
    ended_ = false;
    end_ = {};
    return true;
}

bool ChildProcess::ReadLine(std::string* line, int timeoutMs) {
    const double deadline = Deadline(timeoutMs);
    while (out_ >= 0) {
        pollfd p{out_, POLLIN, 0};
        const int r = ::poll(&p, 1, LeftMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char c;
        // Read byte by byte, so what follows the newline stays in the pipe for Pump.
        const ssize_t n = ::read(out_, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the child ended before it said its line
        if (c == '\n') return true;
        *line += c;
    }
    return false;
}

void ChildProcess::CloseOut() {
    Close(out_);
}

// One round of reading the pipes; false once both are at their end.
bool ChildProcess::Pump(int timeoutMs) {
    if (out_ < 0 && err_ < 0) return false;
    // poll skips a negative descriptor, so a finished stream needs no special case.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    // A timeout or an interruption isn't the end of the output.
    if (::poll(fds, 2, timeoutMs) <= 0) return true;
    const auto drain = [](const pollfd& p, int& fd, std::string& into) {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            into.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            Close(fd);
    };
    drain(fds[0], out_, end_.out);
    drain(fds[1], err_, end_.err);
    return true;
}

bool ChildProcess::WaitErr(const std::string& text, int timeoutMs) {
    const double deadline = Deadline(timeoutMs);
    // Searches what was gathered so far, so text that came before this call counts too.
    while (end_.err.find(text) == std::string::npos) {
        const int left = LeftMs(deadline);
        if (left == 0 || !Pump(left)) break;
    }
    return end_.err.find(text) != std::string::npos;
}

// Waits for the child's end up to timeoutMs (< 0: no limit); false when it
// still runs.
bool ChildProcess::Reap(int timeoutMs) {
    if (pid_ <= 0 || ended_) return true;
    const double deadline = Deadline(timeoutMs);
    int raw = 0;
    rusage ru{};
    for (;;) {
        // Without a limit this blocks; with one it looks every 2 ms.
        const pid_t done = ::wait4(pid_, &raw, timeoutMs < 0 ? 0 : WNOHANG, &ru);
        if (done < 0 && errno == EINTR) continue;
        if (done == pid_) break;
        if (done < 0) {  // reaped elsewhere: nothing to tell
            ended_ = true;
            return true;
        }
        if (LeftMs(deadline) == 0) return false;
        const timespec pause{0, 2 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    ended_ = true;
    end_.signalled = !WIFEXITED(raw);
    // As shells do it: a child killed by SIGKILL (9) has status 137.
    end_.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    end_.cpuSeconds = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    end_.maxRssKb = ru.ru_maxrss;
    return true;
}

ChildEnd ChildProcess::Finish(int timeoutMs) {
    if (pid_ <= 0 || ended_) return end_;
    const double deadline = Deadline(timeoutMs);
    // Reading comes before reaping, since a child facing a full pipe would not end.
    while (out_ >= 0 || err_ >= 0) {
        const int left = LeftMs(deadline);
        if (left == 0) break;
        Pump(left);
    }
    if (!Reap(LeftMs(deadline))) {
        ::kill(pid_, SIGKILL);
        Reap(-1);
        end_.timedOut = true;
    }
    Close(out_);
    Close(err_);
    return end_;
}

ChildEnd ChildProcess::Stop(int sig, int graceMs) {
    if (pid_ <= 0 || ended_) return end_;
    // Output not yet read is given up; a child blocked on a full pipe gets an error instead of
    // waiting on.
    Close(out_);
    Close(err_);
    // With sig 0 nothing is sent, and the child just has graceMs to end before it is killed.
    if (sig) ::kill(pid_, sig);
    if (!Reap(graceMs)) {
        ::kill(pid_, SIGKILL);
        Reap(-1);
    }
    return end_;
}
