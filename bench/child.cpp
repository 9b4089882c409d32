#include "bench/child.h"

#include <signal.h>
#include <sys/resource.h>

namespace {

double Seconds(const timeval& tv) {
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

}  // namespace

double SelfCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return Seconds(ru.ru_utime) + Seconds(ru.ru_stime);
}

bool StartChild(const std::vector<std::string>& argv, bool wantLine, Child* child) {
    ChildSetup setup;
    setup.out = wantLine ? ChildSetup::PIPE : ChildSetup::DISCARD;
    setup.err = ChildSetup::DISCARD;
    // The paced sim stands in for a UART: its sleeps should end when the
    // line would, not up to the default 50 us of timer slack later. The
    // slack is inherited across exec.
    setup.timerSlackNs = 1;
    child->firstLine.clear();
    if (!child->process.Start(argv[0], argv, setup)) return false;
    bool ok = true;
    if (wantLine)
        ok = child->process.ReadLine(&child->firstLine, 10000) && !child->firstLine.empty();
    child->process.CloseOut();
    if (!ok) EndChild(child, SIGKILL);
    return ok;
}

ChildEnd EndChild(Child* child, int sig) {
    return child->process.Stop(sig);
}

bool StartSim(const std::vector<std::string>& args, Child* sim) {
    std::vector<std::string> argv = {PELMORA_SIM_PATH, "--no-register"};
    argv.insert(argv.end(), args.begin(), args.end());
    return StartChild(argv, true, sim);
}
