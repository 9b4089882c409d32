// download PORT FILE: the TX's model data saved to FILE ("-": stdout).
#include <memory>

#include "cli/command.h"

namespace {

struct DownloadOptions {
    LineOptions line;
    std::string file;
};

int RunDownload(const Globals& globals, const DownloadOptions& options) {
    const FileName target{options.file, Stdio::OUT};
    if (const std::string clash = FilesClash(options.line.port, target, "", options.line.trace);
        !clash.empty())
        return Usage(clash);
    Session session(globals, options.line);
    if (!session.Begin()) return EXIT_FILE;
    // An interrupt while the file is saved lets the save finish; with nothing
    // left to cancel, a complete save is a success.
    return session.End(session.Save(target));
}

}  // namespace

Command AddDownload(CLI::App& app, const Globals& globals) {
    auto options = std::make_shared<DownloadOptions>();
    CLI::App* command = app.add_subcommand("download");
    AddLineOptions(command, options->line, options->file);
    return {command, [&globals, options] { return RunDownload(globals, *options); }};
}
