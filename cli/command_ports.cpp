// ports [-v | --json]: the serial ports, by name or with their hardware.
#include <memory>

#include "cli/command.h"
#include "cli/console.h"
#include "cli/ports.h"
#include "serial/serial.h"

namespace {

struct PortsOptions {
    bool verbose = false;
    bool json = false;
};

int RunPorts(const PortsOptions& options) {
    // Each flag is valid alone, so the parser accepts both; the pair is refused here, before the
    // ports are listed.
    if (options.verbose && options.json) return Usage("give -v or --json, not both");
    // Both detailed forms are made from ComListPortInfo; the plain list needs only ComListPorts.
    if (options.json)
        WriteText(stdout, PortsJson(ComListPortInfo()));
    else if (options.verbose)
        WriteText(stdout, PortsVerboseText(ComListPortInfo()));
    else
        WriteText(stdout, PortsText(ComListPorts()));
    return CheckStdout(EXIT_OK);
}

}  // namespace

Command AddPorts(CLI::App& app, const Globals&) {
    // The returned lambda holds a reference to the record, which keeps the parser's bound flags
    // alive until run.
    auto options = std::make_shared<PortsOptions>();
    CLI::App* command = app.add_subcommand("ports");
    command->add_flag("-v,--verbose", options->verbose);
    command->add_flag("--json", options->json);
    return {command, [options] { return RunPorts(*options); }};
}
