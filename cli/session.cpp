#include "cli/session.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "appcore/messages.h"
#include "appcore/reasons.h"
#include "cli/progress.h"
#include "platform/filename.h"

namespace {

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

}  // namespace

namespace {

// The notice once the port is open (a port that can't be opened has no TX
// to wait for).
std::string WaitNotice(const std::string& port, unsigned wait) {
    const std::string device = Shown(ComPortPath(port.c_str()));
    if (wait != 0)
        return "waiting up to " + std::to_string(wait) + " s for the TX on " + device +
               ", press Ctrl-C to cancel";
    return "waiting for the TX on " + device + ", press Ctrl-C to cancel";
}

// A TX that reports no model data must not wipe out an earlier backup.
bool HoldsData(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return !error && size > 0;
}

}  // namespace

Session::Session(const Globals& globals, const LineOptions& line)
    : globals_(globals), line_(line) {}

Session::~Session() {
    trace_.reset();
    if (traceFile_ && traceFile_ != stderr) std::fclose(traceFile_);
}

bool Session::Begin() {
    interrupts_ = std::make_unique<Interrupts>();
    if (line_.trace.empty()) return true;
    traceFile_ = TraceName().IsStdio() ? stderr : FileOpenStream(line_.trace.c_str(), "w");
    if (!traceFile_) {
        const int error = errno;
        Report(MsgForFile(FILE_OPEN_ERROR).text,
               FileReason(TraceName().Shown(), std::generic_category().message(error)));
        return false;
    }
    trace_ = std::make_unique<TraceWriter>(traceFile_);
    return true;
}

int Session::End(int status) {
    if (!traceFile_) return status;
    trace_->Flush();  // an answer still held back
    int error = trace_->error();
    trace_.reset();
    if (traceFile_ != stderr && std::fclose(traceFile_) != 0 && error == 0) error = errno;
    traceFile_ = nullptr;
    if (error == 0) return status;
    // The operation is never cut short for its trace: the trace's failure
    // comes after the operation's own result.
    Report(MsgForFile(FILE_WRITE_ERROR).text,
           FileReason(TraceName().Shown(), std::generic_category().message(error)));
    return status == EXIT_OK ? EXIT_FILE : status;
}

int Session::Run(XferJob& job) {
    // A trace on stderr would be torn by the bar's redrawing.
    const bool bar = !globals_.quiet && StderrIsTerminal() && !TraceName().IsStdio();
    TerminalProgress progress(bar, job.m_nOperation == OP_FIRMWARE_UPDATE ? "blocks" : "bytes",
                              globals_.quiet ? "" : WaitNotice(line_.port, line_.wait));
    job.m_nConnectWaitMs = line_.wait * 1000u;
    job.m_strPort = line_.port;
    // Ctrl-C is ours before the notice invites it; one that came before the
    // run (during a backup's save, say) cancels it before it starts.
    if (!interrupts_->Attach(job)) {
        Report(MsgForTransfer(job.m_nOperation, XFER_CANCELLED).text, "");
        return EXIT_CANCELLED;
    }
    job.m_pProgress = &progress;
    job.m_pTrace = trace_.get();
    const XferOutcome outcome = XferRun(job);
    interrupts_->Detach();
    progress.Finish();
    job.m_pProgress = nullptr;
    job.m_pTrace = nullptr;
    if (outcome.result == XFER_OK) return EXIT_OK;
    Report(MsgForTransfer(job.m_nOperation, outcome.result).text,
           TransferReason(job.m_strPort, job.m_nOperation, outcome, job.m_nDataSize, line_.wait));
    return ExitFor(outcome.result);
}

int Session::Download(std::vector<std::uint8_t>& buffer, std::uint32_t* size) {
    XferJob job;
    job.m_nOperation = OP_MODEL_DOWNLOAD;
    job.m_pBuffer = buffer.data();
    const int status = Run(job);
    *size = job.m_nDataSize;
    return status;
}

int Session::Save(const FileName& target) {
    const std::string& path = target.path;
    // A target the save would refuse is reported now, not after a download
    // of many seconds that would then be thrown away. A pipe's write end
    // opened to ask whether it has a reader stays open for the save.
    ModelFileKept kept;
    if (!target.IsStdio()) {
        if (const FileOutcome usable = ModelFileCheckTarget(path.c_str(), &kept); usable != FILE_OK)
            return FileFailure(usable, target.Shown());
    }
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::uint32_t size = 0;
    if (const int status = Download(buffer, &size); status != EXIT_OK) return status;

    if (size == 0 && !target.IsStdio() && HoldsData(path)) {
        Report(MsgForFile(FILE_WRITE_ERROR).text, target.Shown() +
                                                      ": the TX reported no model data; " +
                                                      target.Shown() + " left as it was");
        return EXIT_FILE;
    }
    // An interrupt now would leave a half-made save behind: it waits until
    // the file is complete or the temporary file is gone, and then cancels
    // only what was still to come. A second one gives up a save that blocks
    // (cli/interrupts.cpp).
    interrupts_->Hold(true);
    const FileOutcome saved = target.IsStdio()
                                  ? ModelFileWriteStdout(buffer.data(), size)
                                  : ModelFileSave(path.c_str(), buffer.data(), size, &kept);
    interrupts_->Hold(false);
    if (saved != FILE_OK) return FileFailure(saved, target.Shown());
    Say("saved " + std::to_string(size) + " bytes to " + target.Shown());
    return EXIT_OK;
}

int Session::Write(std::int32_t operation, std::vector<std::uint8_t>& buffer, std::uint32_t count,
                   const std::string& backup) {
    if (!backup.empty()) {
        const FileName target{backup, Stdio::OUT};
        if (!globals_.quiet) Say("saving the TX's model data to " + target.Shown() + " first");
        if (const int status = Save(target); status != EXIT_OK) return status;
    }
    XferJob job;
    job.m_nOperation = operation;
    job.m_pBuffer = buffer.data();
    if (operation == OP_FIRMWARE_UPDATE)
        job.m_nBlockCount = count;
    else
        job.m_nDataSize = count;
    if (const int status = Run(job); status != EXIT_OK) return status;
    Say(MsgForTransfer(operation, XFER_OK).text);
    return EXIT_OK;
}
