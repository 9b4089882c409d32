// update PORT FILE: the firmware in an S-record file written to the TX, with
// a backup of its model data first when asked for.
#include <memory>

#include "cli/command.h"
#include "cli/reasons.h"

namespace {

struct UpdateOptions {
    LineOptions line;
    std::string file;
    std::string backup;
};

// The order matters: names that clash are refused before a file is read, and the image is loaded
// whole before the session is made, so an unreadable file ends the run without the TX being
// involved.
int RunUpdate(const Globals& globals, const UpdateOptions& options) {
    if (const std::string clash = FilesClash(options.line.port, {options.file, Stdio::IN},
                                             options.backup, options.line.trace);
        !clash.empty())
        return Usage(clash);
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::uint32_t blocks = 0;
    ImageInfo info;
    if (!LoadImage(options.file, buffer, &blocks, &info)) return EXIT_FILE;
    // Data outside the window doesn't stop the update: it is told on stderr, and --quiet drops the
    // notice.
    if (info.bytesOutside != 0 && !globals.quiet) Say(OutsideReason(info.bytesOutside));

    Session session(globals, options.line);
    if (!session.Begin()) return EXIT_FILE;
    return session.End(session.Write(OP_FIRMWARE_UPDATE, buffer, blocks, options.backup));
}

}  // namespace

Command AddUpdate(CLI::App& app, const Globals& globals) {
    auto options = std::make_shared<UpdateOptions>();
    CLI::App* command = app.add_subcommand("update");
    AddLineOptions(command, options->line, options->file);
    AddBackupOption(command, options->backup);
    // globals is captured by reference, so it must outlive the command; main keeps both in its own
    // scope.
    return {command, [&globals, options] { return RunUpdate(globals, *options); }};
}
