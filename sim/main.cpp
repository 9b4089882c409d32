// pelmora-sim: a stand-in TX. It serves a pseudo-terminal (or a serial
// device), answers every frame as a TX does, injects the faults asked for and
// traces what it receives.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/stdstreams.h"
#include "protocol/commands.h"
#include "serial/serial.h"
#include "sim/device.h"
#include "sim/fault.h"
#include "sim/framer.h"
#include "sim/line.h"
#include "sim/model_data.h"
#include "sim/options.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

constexpr long kIdleNs = 50 * 1000000L;  // a gap that ends an unfinished frame

void Note(const std::string& text) {
    std::fprintf(stderr, "pelmora-sim: %s\n", text.c_str());
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// The trace's name for bytes that make no frame.
constexpr char kJunk[] = "JUNK";

// The trace name of a frame's command code ("CONNECT", ...); kJunk for codes
// the TX doesn't know.
const char* TraceName(std::uint8_t code) {
    const DevCommandInfo* command = DevFindCommand(code);
    return command ? command->name : kJunk;
}

// One line per frame, each in a single write so that a reader polling the
// file never sees half a line from us.
class TraceLog {
public:
    bool Open(const std::string& path, std::string* error) {
        if (path.empty()) return true;
        if (path == "-") {
            fd_ = STDERR_FILENO;
            return true;
        }
        own_ =
            UniqueFd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644));
        fd_ = own_.get();
        if (fd_ < 0) *error = "can't open the trace file " + path + ": " + std::strerror(errno);
        return fd_ >= 0;
    }
    void Write(std::string line) {
        if (fd_ < 0) return;
        line += '\n';
        while (write(fd_, line.data(), line.size()) < 0 && errno == EINTR) {
        }
    }

private:
    UniqueFd own_;
    int fd_ = -1;
};

// 0, 1 (a file that can't be read) or 2 (a file too large).
int LoadModel(const SimOptions& o, std::vector<std::uint8_t>* data, std::string* error) {
    if (o.modelFile.empty()) {
        *data = SimModelData(o.modelSize);
        return 0;
    }
    std::FILE* f = std::fopen(o.modelFile.c_str(), "rb");
    if (!f) {
        *error = "can't open " + o.modelFile + ": " + std::strerror(errno);
        return 1;
    }
    data->resize(MODEL_MAX_SIZE + 1);
    const std::size_t n = std::fread(data->data(), 1, data->size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    data->resize(n);
    if (failed) {
        *error = "can't read " + o.modelFile;
        return 1;
    }
    if (n > MODEL_MAX_SIZE) {
        *error = o.modelFile + " holds more than " + std::to_string(MODEL_MAX_SIZE) + " bytes";
        return 2;
    }
    return 0;
}

enum class Outcome { Go, HangUp, Failed };

struct Session {
    const SimOptions& options;
    int fd;
    SimDevice device;
    FaultPlan faults;
    TraceLog& trace;
    std::uint32_t frames = 0;
    Pacing pacing;
    timespec arrived{};  // when the latest bytes came in
};

Outcome Handle(Session& s, const Piece& piece) {
    if (piece.junk) {
        s.trace.Write(std::string(kJunk) + " " + Hex(piece.bytes));
        return Outcome::Go;
    }
    const std::uint8_t code = piece.bytes[1];
    FaultRule fault;
    if (++s.frames == s.options.hangupAfter)
        fault.kind = FaultKind::HangUp;
    else
        fault = s.faults.Pick(piece.bytes);
    std::string line = std::string(TraceName(code)) + " " + Hex(piece.bytes);
    if (fault.kind != FaultKind::None) line += std::string(" !") + FaultName(fault.kind);
    s.trace.Write(line);
    if (fault.kind == FaultKind::HangUp) return Outcome::HangUp;

    std::vector<std::uint8_t> normal = s.device.Reply(piece.bytes);
    // A frame whose answer goes wrong is taken as never received, so the
    // PC's retry is what the TX keeps.
    if (fault.kind == FaultKind::None || fault.kind == FaultKind::Pause) {
        const std::string note = s.device.Apply(piece.bytes);
        if (!note.empty() && s.options.verbose) Note(note);
    }
    const Answer answer = ApplyFault(code, std::move(normal), fault);
    return SendAnswer(s.fd, answer, piece.bytes.size(), s.arrived, &s.pacing) ? Outcome::Go
                                                                              : Outcome::Failed;
}

// The poll loop, until a stop signal, a hang-up or a line failure; returns
// the exit status. Signals reach us only inside ppoll.
int Serve(Session& s, const sigset_t& waitMask) {
    Framer framer;
    std::uint8_t buffer[4096];
    for (;;) {
        if (g_stop) return 0;
        pollfd p{s.fd, POLLIN, 0};
        const timespec idle{0, kIdleNs};
        const int r = ppoll(&p, 1, framer.Pending() ? &idle : nullptr, &waitMask);
        if (r < 0) {
            if (errno == EINTR) continue;
            Note(std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        if (r > 0) {
            const ssize_t n = read(s.fd, buffer, sizeof buffer);
            if (n > 0) {
                // A frame that starts in these bytes started on the line now.
                if (!framer.Pending()) s.arrived = Now();
                framer.Feed(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                Note("the line went away");
                return 1;
            }
        }
        Piece piece;
        while (framer.Next(s.device.WriteLength(), r == 0, &piece)) {
            const Outcome outcome = Handle(s, piece);
            if (outcome == Outcome::HangUp) return 0;
            if (outcome == Outcome::Failed) {
                Note(std::string("write: ") + std::strerror(errno));
                return 1;
            }
        }
    }
}

// How closely the paced answers kept to the line's schedule: on the error
// output with --verbose, and for a benchmark in the file --pacing-report
// names, so that it can tell the sim's own lateness from the PC's.
void ReportPacing(const SimOptions& o, const Pacing& p) {
    if (o.baud == 0) return;
    if (o.verbose && p.answers > 0) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "paced %llu answers; their last bytes left %.1f us after they were due "
                      "on average, %.1f us at most",
                      static_cast<unsigned long long>(p.answers),
                      double(p.lateNs) / double(p.answers) / 1000.0, double(p.maxLateNs) / 1000.0);
        Note(text);
    }
    if (o.pacingReport.empty()) return;
    std::FILE* f = std::fopen(o.pacingReport.c_str(), "w");
    if (!f) {
        Note("can't write " + o.pacingReport + ": " + std::strerror(errno));
        return;
    }
    std::fprintf(f, "answers %llu late_ns %llu max_late_ns %llu\n",
                 static_cast<unsigned long long>(p.answers),
                 static_cast<unsigned long long>(p.lateNs),
                 static_cast<unsigned long long>(p.maxLateNs));
    std::fclose(f);
}

int Usage(const std::string& error) {
    std::fprintf(stderr, "pelmora-sim: %s\nTry 'pelmora-sim --help'.\n", error.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The port it serves must not take the number of a closed stdout, where
    // the sim prints the port's name.
    GuardStandardStreams();
    SimOptions options;
    std::string error;
    switch (ParseOptions(argc, argv, &options, &error)) {
        case ParseResult::Help:
            std::fputs(HelpText(), stdout);
            return 0;
        case ParseResult::Version:
            std::printf("pelmora-sim %s\nLicense: %s\n", PELMORA_VERSION, PELMORA_LICENSE);
            return 0;
        case ParseResult::Error:
            return Usage(error);
        case ParseResult::Run:
            break;
    }
    std::vector<std::uint8_t> model;
    if (const int status = LoadModel(options, &model, &error); status != 0) {
        Note(error);
        return status;
    }
    TraceLog trace;
    if (!trace.Open(options.trace, &error)) {
        Note(error);
        return 1;
    }

    // SIGINT, SIGTERM and SIGHUP end the loop cleanly; they are let in only
    // while it waits, so none is lost between a check and the wait.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGHUP);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Line line;
    const bool pty = options.port.empty();
    const bool opened =
        pty ? OpenPty(&line, &error)
            : OpenSerial(options.port, options.baud ? options.baud : 57600, &line, &error);
    if (!opened) {
        Note(error);
        return 1;
    }
    PortRegistration registration;
    SymlinkGuard link;
    if (pty && options.registerPort) {
        const std::string dir = PrepareVirtualPortDir(&error);
        if (dir.empty() || !registration.Create(dir, line.path, &error))
            Note("not listed as a virtual port: " + error);
    }
    if (pty && !options.link.empty() && !link.Create(line.path, options.link, &error)) {
        Note(error);
        return 1;
    }
    std::printf("%s\n", line.path.c_str());
    std::fflush(stdout);

    SimDevice device(std::move(model), options.hasReportSize ? int(options.reportSize) : -1,
                     options.saveUpload, options.saveImage);
    if (options.hasFlipUploadByte) device.FlipUploadByte(options.flipUploadByte);
    Pacing pacing;
    pacing.baud = options.baud;
    Session session{
        options, line.fd.get(), std::move(device), FaultPlan(options.faults), trace, 0, pacing, {}};
    const int status = Serve(session, waitMask);
    ReportPacing(options, session.pacing);
    // Names go before the line, so nobody finds a link to a dead terminal.
    registration.Remove();
    link.Remove();
    line.fd.Reset();
    line.keeper.Reset();
    return status;
}
