// Waiting: pelmora-cli in its connect loop against a TX that never answers.
// Each connect exchange is three 3-second reads; the process should sleep in
// poll() for nearly all of it. The reference is one core for the same time.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/child.h"

void WaitFigure(double seconds, std::vector<Figure>* out) {
    Figure f;
    f.name = Format("pelmora-cli waiting %.0f s for a silent TX: CPU %% of one core", seconds);
    f.goal = "< 1";
    Child sim;
    Child cli;
    char target[] = "/tmp/pelmora-bench-XXXXXX";
    const int fd = mkstemp(target);
    if (fd >= 0) close(fd);
    const bool started =
        StartSim({"--fault", "connect:*:silent"}, &sim) &&
        StartChild({PELMORA_CLI_PATH, "-q", "download", sim.firstLine, target}, false, &cli);
    double wall = 0;
    ChildEnd end;
    if (started) {
        const double t0 = NowSeconds();
        // Sleep in small steps: a signal to the bench must not cut the wait short.
        while (NowSeconds() - t0 < seconds) usleep(100000);
        // SIGKILL rather than Ctrl-C: a cancel is seen only once the exchange
        // under way has failed, up to 9 s later, and would only add sleep.
        end = EndChild(&cli, SIGKILL);
        wall = NowSeconds() - t0;
    }
    EndChild(&sim, SIGTERM);
    unlink(target);

    f.failed = !started;
    f.value = wall > 0 ? 100.0 * end.cpuSeconds / wall : 0;
    f.met = started && f.value < 1.0;
    f.detail = Format("cpu %.4f s over %.1f s of the connect loop", end.cpuSeconds, wall);
    if (!started) f.detail = "pelmora-sim or pelmora-cli didn't start";
    f.numbers = {{"cpu_s", end.cpuSeconds}, {"wall_s", wall}};
    out->push_back(f);
}
