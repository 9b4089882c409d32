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

sigset_t Interrupts() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

struct CancelOnSignal::State {
    explicit State(XferJob& j) : job(j) {}
    void Watch();

    XferJob& job;
    sigset_t signals = Interrupts();
    sigset_t previous{};
    std::thread watcher;
};

CancelOnSignal::CancelOnSignal(XferJob& job) : state_(std::make_unique<State>(job)) {
    pthread_sigmask(SIG_BLOCK, &state_->signals, &state_->previous);
    try {
        state_->watcher = std::thread([s = state_.get()] { s->Watch(); });
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
    }
}

CancelOnSignal::~CancelOnSignal() {
    if (!state_->watcher.joinable()) return;
    // The watcher sleeps until a signal comes; this one, queued to it alone
    // with the state's address, tells it to go, so the program's end doesn't
    // wait for it.
    sigval tag{};
    tag.sival_ptr = state_.get();
    pthread_sigqueue(state_->watcher.native_handle(), SIGTERM, tag);
    state_->watcher.join();
    pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
}

void CancelOnSignal::State::Watch() {
    bool interrupted = false;
    for (;;) {
        siginfo_t info{};
        if (sigwaitinfo(&signals, &info) < 0) continue;
        // The destructor's signal; any other, even one sent while the run
        // ends, is an interrupt.
        if (info.si_code == SI_QUEUE && info.si_pid == getpid() && info.si_value.sival_ptr == this)
            return;
        if (interrupted) {
            // The worker still holds the port; its exclusive flag would
            // outlive us and lock the next user out.
            ComReleaseAll();
            _exit(130);
        }
        interrupted = true;
        job.m_bCancel.store(true);
        if (!job.m_bConnected.load()) std::fprintf(stderr, "%s\n", kCancelWhileWaiting);
    }
}

struct HoldSignals::State {
    sigset_t previous{};
};

HoldSignals::HoldSignals() : state_(std::make_unique<State>()) {
    const sigset_t signals = Interrupts();
    pthread_sigmask(SIG_BLOCK, &signals, &state_->previous);
}

HoldSignals::~HoldSignals() {
    pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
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
