#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

SimProcess::SimProcess(std::vector<std::string> args, const std::string& errPath) {
    char trace[] = "/tmp/pelmora-sim-trace-XXXXXX";
    const int traceFd = mkostemp(trace, O_CLOEXEC);
    if (traceFd < 0) {
        ADD_FAILURE() << "can't create a trace file";
        return;
    }
    close(traceFd);
    tracePath_ = trace;

    std::vector<std::string> argv = {PELMORA_SIM_PATH, "--trace", tracePath_, "--no-register"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildSetup setup;
    setup.err = errPath.empty() ? ChildSetup::INHERIT : ChildSetup::FILE;
    setup.errPath = errPath;
    // Descriptors the test opened without close-on-exec (a port held open,
    // say) must not live on in the sim, nor the signals this thread blocks.
    setup.closeOtherFds = true;
    setup.clearSignalMask = true;
    if (!child_.Start(PELMORA_SIM_PATH, argv, setup)) {
        ADD_FAILURE() << "can't start " << PELMORA_SIM_PATH;
        return;
    }
    std::string line;
    const bool started = child_.ReadLine(&line, 10000);
    // The sim prints nothing after its port; if it ever did, it would get
    // EPIPE, which it ignores.
    child_.CloseOut();
    if (!started || line.empty()) {
        ADD_FAILURE() << "pelmora-sim didn't name its port (exit status " << Stop() << ")";
        return;
    }
    port_ = line;
}

SimProcess::~SimProcess() {
    Stop();
    if (!tracePath_.empty()) unlink(tracePath_.c_str());
}

std::vector<std::string> SimProcess::Trace() const {
    std::vector<std::string> lines;
    std::ifstream in(tracePath_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(all.substr(start, end - start));
    return lines;  // a line still being written has no newline yet and is left out
}

std::vector<std::string> SimProcess::Frames() const {
    std::vector<std::string> names;
    for (const std::string& line : Trace()) names.push_back(line.substr(0, line.find(' ')));
    return names;
}

bool SimProcess::WaitTrace(const std::function<bool(const std::vector<std::string>&)>& pred,
                           int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const bool ok = pred(Trace());
        if (ok || Clock::now() >= deadline) return ok;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int SimProcess::Stop() {
    return child_.Stop(SIGTERM, 3000).status;
}
