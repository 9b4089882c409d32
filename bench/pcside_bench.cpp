// The PC side's own cost, measured from outside as its user meets it: the
// whole pelmora-cli process (start, the run, the file) doing a full download
// and a full update against pelmora-sim on a pseudo-terminal. Its CPU time is
// set against the wire time of the bytes exchanged, and its wall time against
// a minimal PC side's (bench/reference_pc.py: the same frames, one exchange at
// a time, the whole answer in one read, nothing else). The two take turns,
// each against a fresh sim, so a busy neighbour slows both alike.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/child.h"
#include "image/image.h"
#include "sim/model_data.h"
#include "transfer/transfer.h"

namespace {

bool HoldsTheModel(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() != MODEL_MAX_SIZE) return false;
    for (std::uint32_t i = 0; i < MODEL_MAX_SIZE; ++i)
        if (static_cast<std::uint8_t>(bytes[i]) != SimModelByte(i)) return false;
    return true;
}

// The full image twice: as S-record text for pelmora-cli, and as the raw
// bytes it decodes to for the reference, which has no loader.
bool WriteImages(const std::string& motPath, const std::string& binPath) {
    const std::string text = FullImageText();
    if (!std::ofstream(motPath, std::ios::binary).write(text.data(), std::streamsize(text.size())))
        return false;
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::uint32_t blocks = 0;
    if (ImageLoadFile(motPath.c_str(), buffer.data(), &blocks) != 0 || blocks != IMAGE_BLOCKS)
        return false;
    return bool(std::ofstream(binPath, std::ios::binary)
                    .write(reinterpret_cast<const char*>(buffer.data()),
                           std::streamsize(IMAGE_END - IMAGE_BASE)));
}

// The Python interpreter itself: python3 on the PATH may be a wrapper
// (pyenv's shims are shell scripts) whose start would be timed as the
// reference's. "" when there is none.
std::string Python() {
    const std::string onPath = Which("python3");
    if (onPath.empty()) return "";
    Child python;
    if (!StartChild({onPath, "-c", "import sys; print(sys.executable)"}, true, &python)) return "";
    const std::string path = python.firstLine;
    return EndChild(&python, 0).status == 0 ? path : "";
}

struct Operation {
    const char* name;
    std::int32_t op;
    const char* command;
};

const Operation kOperations[] = {
    {"download 65,535 B", OP_MODEL_DOWNLOAD, "download"},
    {"update 3,840 blocks", OP_FIRMWARE_UPDATE, "update"},
};

}  // namespace

void PcSideFigures(int rounds, const std::string& only, const std::string& workDir,
                   std::vector<Figure>* out) {
    const std::string python = Python();
    const std::string motPath = workDir + "/pcside-image.mot";
    const std::string binPath = workDir + "/pcside-image.bin";
    const bool images = WriteImages(motPath, binPath);
    for (const Operation& o : kOperations) {
        if (!only.empty() && std::string(o.name).rfind(only, 0) != 0) continue;
        const bool download = o.op == OP_MODEL_DOWNLOAD;
        const std::string cliOut = workDir + "/pcside-cli.dat";
        const std::string refOut = workDir + "/pcside-reference.dat";
        const std::vector<std::string> cliArgv = {PELMORA_CLI_PATH, "-q", o.command, "PORT",
                                                  download ? cliOut : motPath};
        const std::vector<std::string> refArgv = {python, PELMORA_REFERENCE_PC, o.command, "PORT",
                                                  download ? refOut : binPath};
        Side cli, ref;
        cli.ok = ref.ok = images && !python.empty();
        TakeTurns(rounds, &cli, &ref, [&](bool cliTurn) {
            const std::string& saved = cliTurn ? cliOut : refOut;
            if (download) unlink(saved.c_str());
            SideRun run = RunAgainstSim(cliTurn ? cliArgv : refArgv,
                                        {"--model-size", std::to_string(MODEL_MAX_SIZE)});
            run.ok = run.ok && (!download || HoldsTheModel(saved));
            return run;
        });
        std::string problem;
        if (!images)
            problem = "; the image files couldn't be made";
        else if (python.empty())
            problem = "; python3 not found";
        else if (!cli.ok)
            problem = "; pelmora-cli's run FAILED";
        else if (!ref.ok)
            problem = "; the reference's run FAILED";
        const bool failed = !problem.empty();
        const double wire = WireSeconds(o.op);

        // CPU: the best run, as for the transfer figures (a slower one says
        // more about the neighbours than about the code).
        Figure cpu;
        cpu.name = std::string("pelmora-cli ") + o.name + ": CPU / wire";
        cpu.goal = "<= 0.005";
        cpu.failed = failed;
        cpu.value = Best(cli.cpu) / wire;
        cpu.met = !failed && cpu.value <= 0.005;
        cpu.detail = Format(
                         "cpu %.1f ms (best of %zu runs, median %.1f ms), wire %.3f s; the "
                         "reference's cpu %.1f ms (best), %.1f ms (median)",
                         Best(cli.cpu) * 1e3, cli.cpu.size(), Median(cli.cpu) * 1e3, wire,
                         Best(ref.cpu) * 1e3, Median(ref.cpu) * 1e3) +
                     problem;
        cpu.numbers = {{"cpu_s", Best(cli.cpu)},
                       {"cpu_median_s", Median(cli.cpu)},
                       {"wire_s", wire},
                       {"reference_cpu_s", Best(ref.cpu)},
                       {"reference_cpu_median_s", Median(ref.cpu)},
                       {"runs", double(cli.cpu.size())}};
        out->push_back(cpu);

        // Wall: the medians of the alternate runs. Where the scheduler puts
        // the two ends of the line changes a run's time by a third, and the
        // best of each would compare two lucky placements.
        Figure wall;
        wall.name = std::string("pelmora-cli ") + o.name + ": wall / reference's wall";
        wall.goal = "< 1";
        wall.failed = failed;
        const double refWall = Median(ref.wall);
        wall.value = refWall > 0 ? Median(cli.wall) / refWall : 0;
        wall.met = !failed && wall.value < 1;
        wall.detail =
            Format(
                "medians of %zu alternate runs: pelmora-cli %.3f s, reference %.3f s; "
                "best %.3f s and %.3f s",
                cli.wall.size(), Median(cli.wall), refWall, Best(cli.wall), Best(ref.wall)) +
            problem;
        wall.numbers = {{"wall_median_s", Median(cli.wall)},
                        {"reference_wall_median_s", refWall},
                        {"wall_best_s", Best(cli.wall)},
                        {"reference_wall_best_s", Best(ref.wall)},
                        {"runs", double(cli.wall.size())}};
        out->push_back(wall);
    }
}
