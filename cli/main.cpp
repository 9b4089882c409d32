// pelmora-cli: the window's three operations from a terminal, plus what a
// bench needs beyond them: the ports with their hardware, a look into a
// firmware file, a backup before writing, a read-back verify, a trace of the
// line and a time limit. Outcomes use the window's own texts.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "appcore/messages.h"
#include "appcore/modelfile.h"
#include "cli/doctor.h"
// kHelp: cli/help.txt, made into a string at build time (the Windows zip's
// README.txt holds it too). Its first paragraph is the synopsis, repeated
// after a usage error.
#include "cli/help.h"
#include "cli/platform.h"
#include "cli/ports.h"
#include "cli/progress.h"
#include "cli/reasons.h"
#include "cli/trace.h"
#include "image/image.h"
#include "platform/filename.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

namespace {

enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_CANCELLED = 1,
    EXIT_PORT = 2,
    EXIT_COMM = 3,
    EXIT_SIZE = 4,
    EXIT_FILE = 5,
    EXIT_VERIFY = 6,
    EXIT_USAGE = 64,
};

struct Options {
    bool quiet = false;
    std::string port;
    std::string file;
    bool verbose = false;  // ports
    bool json = false;     // ports
    bool verify = false;   // upload
    std::string backup;    // upload, update
    std::string trace;     // download, upload, update
    unsigned wait = 0;     // seconds; 0 waits until cancelled
};

int Usage(const std::string& problem) {
    const std::string help = kHelp;
    std::fprintf(stderr, "pelmora-cli: %s\n%s", problem.c_str(),
                 help.substr(0, help.find("\n\n") + 1).c_str());
    return EXIT_USAGE;
}

// What a person reads goes to stderr, so that stdout carries only data (a
// backup piped on, the port list, a description).
void Say(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Prints a failure: the window's message, then the reason if there is one.
void Report(const char* text, const std::string& reason) {
    if (reason.empty())
        std::fprintf(stderr, "%s\n", text);
    else
        std::fprintf(stderr, "%s %s\n", text, reason.c_str());
}

// "-" as FILE: standard input for an upload, standard output for a download.
bool IsStdio(const std::string& path) {
    return path == "-";
}

std::string FileName(const std::string& path) {
    return IsStdio(path) ? std::string("standard output") : Shown(path);
}

int FileFailure(FileOutcome outcome, const std::string& name) {
    Report(MsgForFile(outcome).text, FileReason(name, ModelFileLastError()));
    return EXIT_FILE;
}

// Data on stdout that could not all be written (a full disk, a reader that
// went away) is a failure like any other write.
int CheckStdout(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int error = errno;
    Report(MsgForFile(FILE_WRITE_ERROR).text,
           FileReason("standard output", std::generic_category().message(error)));
    return status == EXIT_OK ? EXIT_FILE : status;
}

int ExitFor(std::int32_t result) {
    switch (result) {
        case XFER_OK:
            return EXIT_OK;
        case XFER_CANCELLED:
            return EXIT_CANCELLED;
        case XFER_PORT_ERROR:
            return EXIT_PORT;
        case XFER_SIZE_MISMATCH:
            return EXIT_SIZE;
        default:
            return EXIT_COMM;
    }
}

// The runs of one invocation share the options and the trace file.
class Session {
public:
    explicit Session(const Options& options) : options_(options) {}

    ~Session() {
        trace_.reset();
        if (traceFile_ && traceFile_ != stderr) std::fclose(traceFile_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the trace file when one was asked for; false (and a message)
    // when it can't be.
    bool Begin() {
        if (options_.trace.empty()) return true;
        traceFile_ = IsStdio(options_.trace) ? stderr : FileOpenStream(options_.trace.c_str(), "w");
        if (!traceFile_) {
            const int error = errno;
            Report(MsgForFile(FILE_OPEN_ERROR).text,
                   FileReason(Shown(options_.trace), std::generic_category().message(error)));
            return false;
        }
        trace_ = std::make_unique<TraceWriter>(traceFile_);
        return true;
    }

    // Runs the job to its end with the bar and Ctrl-C in place. On failure
    // prints the message and returns the exit status; on success returns
    // EXIT_OK and leaves the success line to the caller.
    int Run(XferJob& job, const char* unit);

    // Downloads the TX's model data into buffer; *size is its length.
    int Download(const std::string& port, std::vector<std::uint8_t>& buffer, std::uint32_t* size);

    // Downloads the TX's model data and saves it to path ("-": stdout).
    int Backup(const std::string& port, const std::string& path);

    const Options& options() const { return options_; }

private:
    std::string FailureReason(const XferJob& job, std::int32_t result,
                              const LinkFailure& link) const;

    const Options& options_;
    std::FILE* traceFile_ = nullptr;
    std::unique_ptr<TraceWriter> trace_;  // one clock for every run of the invocation
};

// What a run itself makes of the line's events: the waiting notice once the
// port is open (a port that can't be opened has no TX to wait for), and the
// trace when one was asked for. Called on the worker's thread.
class RunEvents final : public IComTrace {
public:
    RunEvents(bool notice, unsigned wait, IComTrace* trace)
        : notice_(notice), wait_(wait), trace_(trace) {}

    void Event(const ComTraceEvent& event) override {
        if (event.kind == COM_TRACE_OPEN && notice_) {
            const std::string port = Shown(event.text ? event.text : "");
            if (wait_ != 0)
                std::fprintf(stderr,
                             "waiting up to %u s for the TX on %s, press Ctrl-C to cancel\n", wait_,
                             port.c_str());
            else
                std::fprintf(stderr, "waiting for the TX on %s, press Ctrl-C to cancel\n",
                             port.c_str());
        }
        if (trace_) trace_->Event(event);
    }

private:
    bool notice_;
    unsigned wait_;
    IComTrace* trace_;
};

int Session::Run(XferJob& job, const char* unit) {
    // A trace on stderr would be torn by the bar's redrawing.
    const bool bar = !options_.quiet && StderrIsTerminal() && !IsStdio(options_.trace);
    TerminalProgress progress(bar, unit);
    job.m_pProgress = &progress;
    job.m_nConnectWaitMs = options_.wait * 1000u;
    RunEvents events(!options_.quiet, options_.wait, trace_.get());
    job.m_pTrace = &events;
    std::int32_t result;
    {
        // Ctrl-C is ours before the notice invites it.
        CancelOnSignal cancel(job);
        result = XferRun(job);
    }
    progress.Finish();
    job.m_pProgress = nullptr;
    job.m_pTrace = nullptr;
    if (result == XFER_OK) return EXIT_OK;
    Report(MsgForTransfer(job.m_nOperation, result).text,
           FailureReason(job, result, progress.linkFailure()));
    return ExitFor(result);
}

std::string Session::FailureReason(const XferJob& job, std::int32_t result,
                                   const LinkFailure& link) const {
    if (job.m_nStartError != 0) return StartReason(job.m_nStartError);
    if (result == XFER_PORT_ERROR && link.holder != 0)
        return LockReason(job.m_strPort, link.holder);
    if (result == XFER_PORT_ERROR)
        return PortReason(job.m_strPort, link, XferRate(job.m_nOperation));
    if (result == XFER_SIZE_MISMATCH) return SizeReason(job.m_nDeviceSize, job.m_nDataSize);
    if (result != XFER_COMM_ERROR) return "";
    // A gone line says so whenever it went; a TX that never answered within
    // the time given is the give-up's story.
    if (link.kind == COM_HUNG_UP)
        return PortReason(job.m_strPort, link, XferRate(job.m_nOperation));
    if (options_.wait != 0 && !job.m_bConnected.load()) return WaitReason(options_.wait);
    // Otherwise a reason only when a system call failed: a TX that stops
    // answering is the message's own story.
    if (link.code != 0) return PortReason(job.m_strPort, link, XferRate(job.m_nOperation));
    return "";
}

int Session::Download(const std::string& port, std::vector<std::uint8_t>& buffer,
                      std::uint32_t* size) {
    XferJob job;
    job.m_nOperation = OP_MODEL_DOWNLOAD;
    job.m_pBuffer = buffer.data();
    job.m_strPort = port;
    const int status = Run(job, "bytes");
    *size = job.m_nDataSize;
    return status;
}

// A TX that reports no model data must not wipe out an earlier backup.
bool HoldsData(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return !error && size > 0;
}

int Session::Backup(const std::string& port, const std::string& path) {
    // A target the save would refuse is reported now, not after a download
    // of many seconds that would then be thrown away.
    if (!IsStdio(path)) {
        if (const FileOutcome usable = ModelFileCheckTarget(path.c_str()); usable != FILE_OK)
            return FileFailure(usable, Shown(path));
    }
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::uint32_t size = 0;
    if (const int status = Download(port, buffer, &size); status != EXIT_OK) return status;

    if (size == 0 && !IsStdio(path) && HoldsData(path)) {
        Report(MsgForFile(FILE_WRITE_ERROR).text,
               Shown(path) + ": the TX reported no model data; " + Shown(path) + " left as it was");
        return EXIT_FILE;
    }
    FileOutcome saved;
    {
        // A signal now would leave a half-made save behind: it waits until
        // the file is complete or the temporary file is gone.
        HoldSignals hold;
        saved = IsStdio(path) ? ModelFileWriteStdout(buffer.data(), size)
                              : ModelFileSave(path.c_str(), buffer.data(), size);
    }
    if (saved != FILE_OK) return FileFailure(saved, FileName(path));
    Say("saved " + std::to_string(size) + " bytes to " + FileName(path));
    return EXIT_OK;
}

// Whether two names stand for one file: a backup saved over the file about
// to be written to the TX would destroy it.
bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code error;
    return std::filesystem::equivalent(FileSystemPath(a), FileSystemPath(b), error) && !error;
}

// The backup that --backup asks for before anything is written to the TX.
int BackupFirst(Session& session) {
    const Options& options = session.options();
    if (options.backup.empty()) return EXIT_OK;
    if (!options.quiet) Say("saving the TX's model data to " + FileName(options.backup) + " first");
    return session.Backup(options.port, options.backup);
}

int Ports(const Options& options) {
    if (options.json)
        std::fputs(PortsJson(ComListPortInfo()).c_str(), stdout);
    else if (options.verbose)
        std::fputs(PortsVerboseText(ComListPortInfo()).c_str(), stdout);
    else
        for (const std::string& port : ComListPorts()) std::printf("%s\n", port.c_str());
    return CheckStdout(EXIT_OK);
}

int Download(Session& session) {
    return session.Backup(session.options().port, session.options().file);
}

// Reads the model data back and compares it with what was sent.
int Verify(Session& session, const std::vector<std::uint8_t>& sent, std::uint32_t sentSize) {
    if (!session.options().quiet) Say("reading the model data back");
    std::vector<std::uint8_t> back(XFER_BUFFER_SIZE);
    std::uint32_t size = 0;
    if (const int status = session.Download(session.options().port, back, &size); status != EXIT_OK)
        return status;
    const std::string difference = VerifyDifference(back.data(), size, sent.data(), sentSize);
    if (!difference.empty()) {
        Report(kVerifyFail, difference);
        return EXIT_VERIFY;
    }
    Say("upload verified");
    return EXIT_OK;
}

int Upload(Session& session) {
    const Options& options = session.options();
    const std::string& path = options.file;
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::uint32_t size = 0;
    const FileOutcome loaded = IsStdio(path) ? ModelFileLoadStdin(buffer.data(), &size)
                                             : ModelFileLoad(path.c_str(), buffer.data(), &size);
    if (loaded != FILE_OK)
        return FileFailure(loaded, IsStdio(path) ? "standard input" : Shown(path));
    if (const int status = BackupFirst(session); status != EXIT_OK) return status;

    XferJob job;
    job.m_nOperation = OP_MODEL_UPLOAD;
    job.m_pBuffer = buffer.data();
    job.m_strPort = options.port;
    job.m_nDataSize = size;
    if (const int status = session.Run(job, "bytes"); status != EXIT_OK) return status;
    Say(MsgForTransfer(OP_MODEL_UPLOAD, XFER_OK).text);
    return options.verify ? Verify(session, buffer, size) : EXIT_OK;
}

// Loads the firmware file; on failure prints "file read error!" with a reason.
bool LoadImage(const std::string& path, std::vector<std::uint8_t>& buffer, std::uint32_t* blocks,
               ImageInfo* info) {
    ImageLoadError error;
    if (ImageLoadFile(path.c_str(), buffer.data(), blocks, info, &error) == 0) return true;
    Report(MsgForFile(FILE_READ_ERROR).text, ImageFileReason(Shown(path), error));
    return false;
}

int Update(Session& session) {
    const Options& options = session.options();
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::uint32_t blocks = 0;
    if (!LoadImage(options.file, buffer, &blocks, nullptr)) return EXIT_FILE;
    if (const int status = BackupFirst(session); status != EXIT_OK) return status;

    XferJob job;
    job.m_nOperation = OP_FIRMWARE_UPDATE;
    job.m_pBuffer = buffer.data();
    job.m_strPort = options.port;
    job.m_nBlockCount = blocks;
    if (const int status = session.Run(job, "blocks"); status != EXIT_OK) return status;
    Say(MsgForTransfer(OP_FIRMWARE_UPDATE, XFER_OK).text);
    return EXIT_OK;
}

// The header text with anything unprintable shown as \xNN, and the quotes
// around it kept unambiguous.
std::string HeaderText(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

int Inspect(const Options& options) {
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::uint32_t blocks = 0;
    ImageInfo info;
    if (!LoadImage(options.file, buffer, &blocks, &info)) return EXIT_FILE;

    std::printf("data blocks: %u\n", static_cast<unsigned>(blocks));
    // Neighbouring data blocks make one range.
    for (std::uint32_t block = 0; block < IMAGE_BLOCKS;) {
        if (ImageBlockIsEmpty(&buffer[block * IMAGE_BLOCK_SIZE])) {
            ++block;
            continue;
        }
        std::uint32_t end = block + 1;
        while (end < IMAGE_BLOCKS && !ImageBlockIsEmpty(&buffer[end * IMAGE_BLOCK_SIZE])) ++end;
        const std::uint32_t first = IMAGE_BASE + block * IMAGE_BLOCK_SIZE;
        const std::uint32_t last = IMAGE_BASE + end * IMAGE_BLOCK_SIZE - 1;
        std::printf("range: 0x%06X-0x%06X (%u bytes)\n", static_cast<unsigned>(first),
                    static_cast<unsigned>(last), static_cast<unsigned>(last - first + 1));
        block = end;
    }
    if (info.hasHeader)
        std::printf("header: \"%s\" at 0x%04X\n", HeaderText(info.headerText).c_str(),
                    static_cast<unsigned>(info.headerAddress));
    else
        std::printf("header: none\n");
    if (info.hasStart)
        std::printf("start address: 0x%06X\n", static_cast<unsigned>(info.startAddress));
    else
        std::printf("start address: none\n");
    return CheckStdout(EXIT_OK);
}

// An empty PORT or FILE would otherwise reach the system as "/dev/" or "".
const CLI::Validator kNotEmpty(
    [](std::string& value) { return value.empty() ? std::string("must not be empty") : ""; }, "",
    "not empty");

void AddPortAndFile(CLI::App* command, Options& options) {
    command->add_option("PORT", options.port)->required()->check(kNotEmpty);
    command->add_option("FILE", options.file)->required()->check(kNotEmpty);
}

void AddLineOptions(CLI::App* command, Options& options) {
    command->add_option("--wait", options.wait)->check(CLI::Range(1u, 24u * 3600u));
    command->add_option("--trace", options.trace)->check(kNotEmpty);
}

}  // namespace

int main(int argc, char** argv) {
    const Arguments arguments(argc, argv);
    // A reader that goes away is a failed write to report, not a silent end.
    IgnoreBrokenPipe();

    Options options;
    bool help = false;
    bool version = false;
    CLI::App app("pelmora-cli", "pelmora-cli");
    // The help is ours, and options of the whole program may follow the
    // command word.
    app.set_help_flag();
    app.fallthrough();
    app.add_flag("-q,--quiet", options.quiet);
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);

    CLI::App* ports = app.add_subcommand("ports");
    ports->add_flag("-v,--verbose", options.verbose);
    ports->add_flag("--json", options.json);
    CLI::App* download = app.add_subcommand("download");
    AddPortAndFile(download, options);
    AddLineOptions(download, options);
    CLI::App* upload = app.add_subcommand("upload");
    AddPortAndFile(upload, options);
    AddLineOptions(upload, options);
    upload->add_flag("--verify", options.verify);
    upload->add_option("--backup", options.backup)->check(kNotEmpty);
    CLI::App* update = app.add_subcommand("update");
    AddPortAndFile(update, options);
    AddLineOptions(update, options);
    update->add_option("--backup", options.backup)->check(kNotEmpty);
    CLI::App* inspect = app.add_subcommand("inspect");
    inspect->add_option("FILE", options.file)->required()->check(kNotEmpty);
    // doctor keeps its options to itself (cli/doctor.cpp).
    std::string doctorPort;
    bool doctorJson = false;
    CLI::App* doctor = app.add_subcommand("doctor");
    doctor->add_option("PORT", doctorPort)->check(kNotEmpty);
    doctor->add_flag("--json", doctorJson);

    try {
        app.parse(arguments.count(), arguments.values());
    } catch (const CLI::ParseError& error) {
        // --help and --version answer even beside a mistake elsewhere.
        if (!help && !version) return Usage(error.what());
    }
    if (help) {
        std::fputs(kHelp, stdout);
        return CheckStdout(EXIT_OK);
    }
    if (version) {
        std::printf("pelmora-cli %s\nLicense: %s\n", PELMORA_VERSION, PELMORA_LICENSE);
        return CheckStdout(EXIT_OK);
    }
    if (app.get_subcommands().empty()) return Usage("no command given");
    if (options.verbose && options.json) return Usage("give -v or --json, not both");
    if (!options.backup.empty() && SameFile(options.backup, options.file))
        return Usage("--backup must name another file than FILE");

    if (doctor->parsed()) return CheckStdout(DoctorCommand(doctorPort, doctorJson));
    if (ports->parsed()) return Ports(options);
    if (inspect->parsed()) return Inspect(options);
    Session session(options);
    if (!session.Begin()) return EXIT_FILE;
    if (download->parsed()) return Download(session);
    if (upload->parsed()) return Upload(session);
    return Update(session);
}
