/*
 * Starts programs as children, times them and divides the rounds fairly among the sides being
 * compared. RunAgainstSim gives a side its own sim: StartSim has to return the sim's first line
 * before the side can start, since that line is the port the side is given. The side's CPU time
 * and exit status come from EndChild, its wall time from a clock read around its start and end.
 * TakeTurns knows nothing of sims; it calls the caller's run function and collects the results in
 * each Side.
 */
#include "bench/child.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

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
    // A Child used a second time must not show the port of its earlier run.
    child->firstLine.clear();
    if (!child->process.Start(argv[0], argv, setup)) return false;
    bool ok = true;
    if (wantLine)
        ok = child->process.ReadLine(&child->firstLine, 10000) && !child->firstLine.empty();
    child->process.CloseOut();
    // A program that started but gave no line, or an empty one, is killed here, so a false return
    // leaves the caller nothing to end.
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

SideRun RunAgainstSim(std::vector<std::string> argv, const std::vector<std::string>& simArgs) {
    SideRun run;
    Child sim;
    if (!StartSim(simArgs, &sim)) return run;
    // Only an argument that is exactly "PORT" is replaced; one that merely contains the word stays
    // as it is.
    std::replace(argv.begin(), argv.end(), std::string("PORT"), sim.firstLine);
    Child side;
    const double t0 = NowSeconds();
    if (StartChild(argv, false, &side)) {
        // Signal 0 lets the side run to its own end, so the wall time covers its start, its work
        // and its exit.
        const ChildEnd end = EndChild(&side, 0);
        run.wall = NowSeconds() - t0;
        run.cpu = end.cpuSeconds;
        run.ok = end.status == 0;
    }
    EndChild(&sim, SIGTERM);
    return run;
}

void TakeTurns(int rounds, Side* a, Side* b, const std::function<SideRun(bool a)>& run) {
    TakeTurns(rounds, {a, b}, [&](std::size_t side) { return run(side == 0); });
}

void TakeTurns(int rounds, const std::vector<Side*>& sides,
               const std::function<SideRun(std::size_t side)>& run) {
    // A busy neighbour slows all alike; none always has the quieter slot.
    auto allOk = [&] {
        for (const Side* side : sides)
            if (!side->ok) return false;
        return true;
    };
    // Checked between rounds only: after a failed run the other sides still get their turn, so all
    // gain one entry per round.
    for (int round = 0; round < rounds && allOk(); ++round) {
        for (std::size_t turn = 0; turn < sides.size(); ++turn) {
            // With three sides, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0,
            // 1.
            const std::size_t which = (std::size_t(round) + turn) % sides.size();
            Side& side = *sides[which];
            const SideRun one = run(which);
            side.ok = side.ok && one.ok;
            side.wall.push_back(one.wall);
            side.cpu.push_back(one.cpu);
        }
    }
}

std::string Which(const char* program) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = dirs.find(':', start);
        // For the last folder end is npos, and substr cuts the oversized count at the end of the
        // string.
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}
