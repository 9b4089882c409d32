#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "cli/platform.h"
#include "serial/serial.h"

Arguments::Arguments(int argc, char** argv) : pointers_(argv, argv + argc) {}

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

namespace {

// The words that name a step before the device: "set rate of /dev/ttyUSB0".
// The open needs none (the device alone says enough), and a read or write
// names its step after the device.
const char* StepWords(ComStep step) {
    switch (step) {
        case COM_STEP_SETTINGS:
            return "settings for";
        case COM_STEP_LOCK:
            return "lock";
        case COM_STEP_CLAIM:
            return "claim";
        case COM_STEP_GET_SETTINGS:
            return "get settings of";
        case COM_STEP_SET_SETTINGS:
            return "set settings of";
        case COM_STEP_RATE:
            return "set rate of";
        case COM_STEP_MODEM_LINES:
            return "clear DTR and RTS of";
        case COM_STEP_PURGE:
            return "purge";
        default:
            return nullptr;
    }
}

// The groups that distributions give their serial devices to, for users to
// join; a device owned by another group (root's, say) is not one that a
// user is meant to reach by joining it.
bool IsSerialGroup(const char* name) {
    return std::strcmp(name, "dialout") == 0 || std::strcmp(name, "uucp") == 0;
}

}  // namespace

std::string PortReason(const std::string& port, const LinkFailure& failure, std::uint32_t rate) {
    const std::string text = LinkFailureText(failure);
    if (text.empty()) return "";
    const std::string path = ComPortPath(port.c_str());
    const std::string device = Shown(path);
    // A regular file, a FIFO or /dev/null opens, then refuses the terminal's
    // first request.
    if (failure.code == ENOTTY) return device + " is not a serial port";
    if (failure.kind == COM_HUNG_UP) return device + ": " + text;
    if (failure.step == COM_STEP_RATE_INEXACT || failure.step == COM_STEP_RATE_KEPT)
        return device + ": " + RateReason(rate, failure);
    std::string reason;
    if (failure.step == COM_STEP_READ || failure.step == COM_STEP_WRITE) {
        reason = device + (failure.step == COM_STEP_READ ? ": read: " : ": write: ") + text;
    } else if (const char* words = StepWords(failure.step)) {
        reason = std::string(words) + " " + device + ": " + text;
    } else {
        reason = device + ": " + text;
    }
    struct stat info {};
    if (failure.code == EACCES && ::stat(path.c_str(), &info) == 0) {
        if (const group* owner = ::getgrgid(info.st_gid); owner && IsSerialGroup(owner->gr_name))
            reason += std::string(" (add yourself to the group ") + owner->gr_name + ")";
    } else if (failure.code == EWOULDBLOCK || failure.code == EBUSY) {
        reason += " (in use by another program)";
    }
    return reason;
}
