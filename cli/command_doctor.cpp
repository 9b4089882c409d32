// doctor [--json] [PORT]: why a port is missing or won't open, and what to
// do (cli/doctor.h words the findings that doctor/ makes).
#include <memory>

#include "cli/command.h"
#include "cli/doctor.h"

namespace {

struct DoctorOptions {
    std::string port;
    bool json = false;
};

}  // namespace

Command AddDoctor(CLI::App& app, const Globals&) {
    auto options = std::make_shared<DoctorOptions>();
    CLI::App* command = app.add_subcommand("doctor");
    AddOptionalOperand(command, "PORT", options->port);
    command->add_flag("--json", options->json);
    return {command,
            [options] { return CheckStdout(DoctorCommand(options->port, options->json)); }};
}
