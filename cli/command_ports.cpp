// ports [-v | --json]: the serial ports, by name or with their hardware.
#include <memory>

#include "cli/command.h"
#include "cli/ports.h"
#include "serial/serial.h"

namespace {

struct PortsOptions {
    bool verbose = false;
    bool json = false;
};

int RunPorts(const PortsOptions& options) {
    // Refused here, before the ports are listed, since the parser accepts both flags together.
    if (options.verbose && options.json) return Usage("give -v or --json, not both");
    // Both detailed forms take their data from ComListPortInfo; the plain list needs only
    // ComListPorts.
    if (options.json)
        std::fputs(PortsJson(ComListPortInfo()).c_str(), stdout);
    else if (options.verbose)
        std::fputs(PortsVerboseText(ComListPortInfo()).c_str(), stdout);
    else
        std::fputs(PortsText(ComListPorts()).c_str(), stdout);
    return CheckStdout(EXIT_OK);
}

}  // namespace

Command AddPorts(CLI::App& app, const Globals&) {
    // Shared with the closure below, so the flags the parser fills in outlive this function.
    auto options = std::make_shared<PortsOptions>();
    CLI::App* command = app.add_subcommand("ports");
    command->add_flag("-v,--verbose", options->verbose);
    command->add_flag("--json", options->json);
    return {command, [options] { return RunPorts(*options); }};
}
