#include "bench/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

double Seconds(const timeval& tv) {
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

bool ReadLine(int fd, int timeoutMs, std::string* line) {
    const double deadline = NowSeconds() + timeoutMs / 1000.0;
    for (;;) {
        const int left = int((deadline - NowSeconds()) * 1000);
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        *line += c;
    }
}

}  // namespace

double NowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double SelfCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

bool StartChild(const std::vector<std::string>& argv, bool wantLine, Child* child) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(wantLine ? out[1] : null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // The paced sim stands in for a UART: its sleeps should end when the
        // line would, not up to the default 50 us of timer slack later. The
        // slack is inherited across exec.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return false;
    }
    child->pid = pid;
    child->firstLine.clear();
    bool ok = true;
    if (wantLine) ok = ReadLine(out[0], 10000, &child->firstLine) && !child->firstLine.empty();
    close(out[0]);
    if (!ok) EndChild(child, SIGKILL);
    return ok;
}

ChildEnd EndChild(Child* child, int sig) {
    ChildEnd end;
    if (child->pid <= 0) return end;
    if (sig) kill(child->pid, sig);
    int raw = 0;
    rusage ru{};
    while (wait4(child->pid, &raw, 0, &ru) < 0 && errno == EINTR) {
    }
    child->pid = -1;
    end.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    end.cpuSeconds = Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
    return end;
}

bool StartSim(const std::vector<std::string>& args, Child* sim) {
    std::vector<std::string> argv = {PELMORA_SIM_PATH, "--no-register"};
    argv.insert(argv.end(), args.begin(), args.end());
    return StartChild(argv, true, sim);
}
