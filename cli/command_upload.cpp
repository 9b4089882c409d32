// upload PORT FILE: FILE's model data ("-": stdin) written to the TX, with a
// backup first and a read-back after when asked for.
#include <memory>

#include "appcore/messages.h"
#include "cli/command.h"
#include "cli/reasons.h"

namespace {

struct UploadOptions {
    LineOptions line;
    std::string file;
    bool verify = false;
    // Empty means that no backup was asked for, since the option itself refuses an empty value.
    std::string backup;
};

// Reads the model data back and compares it with what was sent.
int Verify(Session& session, const std::vector<std::uint8_t>& sent, std::uint32_t sentSize) {
    if (!session.quiet()) Say("reading the model data back");
    // A second buffer, so that the data sent stays intact for the comparison.
    std::vector<std::uint8_t> back(XFER_BUFFER_SIZE);
    std::uint32_t size = 0;
    // A failed read-back returns its own status, which keeps EXIT_VERIFY for data that was read
    // and found different.
    if (const int status = session.Download(back, &size); status != EXIT_OK) return status;
    // An empty string means that the two match.
    const std::string difference = VerifyDifference(back.data(), size, sent.data(), sentSize);
    if (!difference.empty()) {
        Report(kVerifyFail, difference);
        return EXIT_VERIFY;
    }
    Say("upload verified");
    return EXIT_OK;
}

// Name clashes and an unreadable FILE are refused before the Session is made, so neither gets as
// far as the TX.
int RunUpload(const Globals& globals, const UploadOptions& options) {
    const FileName source{options.file, Stdio::IN};
    if (const std::string clash =
            FilesClash(options.line.port, source, options.backup, options.line.trace);
        !clash.empty())
        return Usage(clash);
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::uint32_t size = 0;
    const FileOutcome loaded = source.IsStdio()
                                   ? ModelFileLoadStdin(buffer.data(), &size)
                                   : ModelFileLoad(source.path.c_str(), buffer.data(), &size);
    if (loaded != FILE_OK) return FileFailure(loaded, source.Shown());

    Session session(globals, options.line);
    if (!session.Begin()) return EXIT_FILE;
    int status = session.Write(OP_MODEL_UPLOAD, buffer, size, options.backup);
    // Runs only after a successful write, within the same session, and its result replaces the
    // write's status.
    if (status == EXIT_OK && options.verify) status = Verify(session, buffer, size);
    // Failures of the write or the check go through End just as success does.
    return session.End(status);
}

}  // namespace

Command AddUpload(CLI::App& app, const Globals& globals) {
    auto options = std::make_shared<UploadOptions>();
    CLI::App* command = app.add_subcommand("upload");
    AddLineOptions(command, options->line, options->file);
    command->add_flag("--verify", options->verify);
    AddBackupOption(command, options->backup);
    // globals is captured by reference and must outlive the returned Command, while options is
    // kept alive by the closure.
    return {command, [&globals, options] { return RunUpload(globals, *options); }};
}
