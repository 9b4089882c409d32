#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "cli/platform.h"
#include "serial/serial.h"

Arguments::Arguments(int argc, char** argv) : pointers_(argv, argv + argc) {}

bool AsksForHelp(const std::string&) {
    return false;
}

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The interrupts this program answers: those not ignored when it started.
// A blocked signal is never discarded, even when ignored, so one left out
// here must also be left unblocked.
sigset_t Watched() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kInterrupts) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
        sigaddset(&set, signal);
    }
    return set;
}

}  // namespace

struct Interrupts::State {
    void Watch(InterruptRule& rule);

    sigset_t signals = Watched();
    sigset_t previous{};
    std::thread watcher;
};

Interrupts::Interrupts() : state_(std::make_unique<State>()) {
    pthread_sigmask(SIG_BLOCK, &state_->signals, &state_->previous);
    try {
        state_->watcher = std::thread([this] { state_->Watch(*this); });
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
    }
}

Interrupts::~Interrupts() {
    if (!state_->watcher.joinable()) return;
    // The watcher sleeps until a signal comes; this one, queued to it alone
    // with the state's address, tells it to go, so the program's end doesn't
    // wait for it. SIGTERM is watched unless it was ignored; then SIGINT or
    // SIGHUP is.
    int stop = 0;
    for (const int signal : kInterrupts)
        if (stop == 0 && sigismember(&state_->signals, signal)) stop = signal;
    if (stop != 0) {
        sigval tag{};
        tag.sival_ptr = state_.get();
        pthread_sigqueue(state_->watcher.native_handle(), stop, tag);
    }
    state_->watcher.join();  // with nothing to watch it has already gone
    pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
}

void Interrupts::State::Watch(InterruptRule& rule) {
    if (sigisemptyset(&signals)) return;
    for (;;) {
        siginfo_t info{};
        if (sigwaitinfo(&signals, &info) < 0) continue;
        // The destructor's signal; any other, even one sent while the
        // session ends, is an interrupt.
        if (info.si_code == SI_QUEUE && info.si_pid == getpid() && info.si_value.sival_ptr == this)
            return;
        if (rule.Interrupt()) {
            // The worker may still hold the port; its exclusive flag would
            // outlive us and lock the next user out.
            ComReleaseAll();
            _exit(130);
        }
    }
}

bool SameFileOnDisk(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void IgnoreBrokenPipe() {
    ::signal(SIGPIPE, SIG_IGN);
}
