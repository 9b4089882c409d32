#include "cli/outcome.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "appcore/modelfile.h"
// kHelp: cli/help.txt, made into a string at build time (the Windows zip's
// README.txt holds it too). Its first paragraph is the synopsis, repeated
// after a usage error.
#include "appcore/reasons.h"
#include "cli/console.h"
#include "cli/help.h"

int Usage(const std::string& problem) {
    const std::string help = kHelp;
    WriteText(stderr, "pelmora-cli: " + problem + "\n" + help.substr(0, help.find("\n\n") + 1));
    return EXIT_USAGE;
}

void Say(const std::string& line) {
    WriteText(stderr, line + "\n");
}

void Report(const char* text, const std::string& reason) {
    WriteText(stderr,
              reason.empty() ? std::string(text) + "\n" : std::string(text) + " " + reason + "\n");
}

int FileFailure(FileOutcome outcome, const std::string& name) {
    Report(MsgForFile(outcome).text,
           FileReason(name, ModelFileFailureText(ModelFileLastFailure())));
    return EXIT_FILE;
}

int CheckStdout(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int error = errno;
    Report(MsgForFile(FILE_WRITE_ERROR).text,
           FileReason("standard output", std::generic_category().message(error)));
    return status == EXIT_OK ? EXIT_FILE : status;
}
