// pelmora-cli: the window's three operations from a terminal, plus what a
// bench needs beyond them: the ports with their hardware, a look into a
// firmware file, a backup before writing, a read-back verify, a trace of the
// line and a time limit. Outcomes use the window's own texts.
//
// This file parses the command line and hands it to the one command named;
// each command is in its own file (cli/command.h), what they share with the
// TX in cli/session.h (how a command ends in cli/outcome.h).
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/help.h"
#include "cli/platform.h"
#include "platform/running.h"
#include "platform/stdstreams.h"

int main(int argc, char** argv) {
    // Before anything is opened: no file or port may take a closed standard
    // stream's number.
    GuardStandardStreams();
    // For the installer, which asks for pelmora-cli to end first.
    const RunningMark running;
    // The arguments as UTF-8, whatever the system's code page (cli/platform.h).
    const Arguments arguments(argc, argv);
    // A reader that goes away is a failed write to report, not a silent end.
    IgnoreBrokenPipe();

    Globals globals;
    bool help = false;
    bool version = false;
    CLI::App app("pelmora-cli", "pelmora-cli");
    // The help is ours, and options of the whole program may follow the
    // command word.
    app.set_help_flag();
    app.fallthrough();
    // Only "-" and "--" start an option, on Windows too, where the parser
    // would otherwise take "/Users/x.dat" for one; the subcommands inherit
    // this. "/?" is answered below, as Windows programs answer it.
    app.allow_windows_style_options(false);
    // One command a run: a second command word is an operand too many, never
    // a second command that would run with the first one's files.
    app.require_subcommand(0, 1);
    app.add_flag("-q,--quiet", globals.quiet);
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);

    const Command commands[] = {
        AddPorts(app, globals),  AddDownload(app, globals), AddUpload(app, globals),
        AddUpdate(app, globals), AddInspect(app, globals),  AddDoctor(app, globals),
    };

    for (int i = 1; i < arguments.count(); ++i)
        if (AsksForHelp(arguments.values()[i])) help = true;
    try {
        app.parse(arguments.count(), arguments.values());
    } catch (const CLI::ParseError& error) {
        // --help and --version answer even beside a mistake elsewhere.
        if (!help && !version) return Usage(error.what());
    }
    if (help) {
        WriteText(stdout, kHelp);
        return CheckStdout(EXIT_OK);
    }
    if (version) {
        std::printf("pelmora-cli %s\nLicense: %s\n", PELMORA_VERSION, PELMORA_LICENSE);
        return CheckStdout(EXIT_OK);
    }
    for (const Command& command : commands)
        if (command.app->parsed()) return command.run();
    return Usage("no command given");
}
