// The web edition beside the native link, each against a fresh pelmora-sim
// paced at the operation's line rate: pelmora-cli, and the WebAssembly core
// (bench/web_run.js) either driven by the page's own session object in node
// over the web tests' SerialPort on the pseudo-terminal, or as the page in
// headless Chromium with the page test's fake port bridged to it. The two
// take turns, so a busy neighbour slows both alike.
//
// pelmora-cli is timed as a whole process, as in the PC side's figures; the
// web run as web_run.js reports it, from the port's handing over or the
// press of Start to the outcome: node's start, the module's compile and the
// page's load happen once when a page loads, not per transfer.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench.h"
#include "bench/child.h"
#include "transfer/transfer.h"

namespace {

// Runs argv against a fresh paced sim; for the web run, its wall and CPU
// are the ones it wrote to `report`.
SideRun RunPaced(const std::vector<std::string>& argv, const std::vector<std::string>& simArgs,
                 const std::string& report) {
    if (!report.empty()) unlink(report.c_str());
    SideRun run = RunAgainstSim(argv, simArgs);
    if (run.ok && !report.empty()) {
        std::ifstream in(report);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        run.ok = std::sscanf(text.c_str(), "{\"wall\":%lf,\"cpu\":%lf}", &run.wall, &run.cpu) == 2;
    }
    return run;
}

struct Operation {
    const char* name;
    std::int32_t op;
    const char* command;
    std::uint32_t size;  // model data bytes, or the update's blocks
};

// Long enough for hundreds of exchanges, short enough to take turns often.
const Operation kOperations[] = {
    {"download 8,192 B", OP_MODEL_DOWNLOAD, "download", 8192},
    {"update 256 blocks", OP_FIRMWARE_UPDATE, "update", 256},
};

// Where the web edition runs (web_run.js's first argument). Chromium starts
// for every run of the page, so it takes fewer turns.
struct Place {
    const char* arg;
    const char* name;
    int maxRounds;
};

const Place kPlaces[] = {
    {"node", "in node", 1000},
    {"page", "in headless Chromium", 3},
};

// Why a place's runs couldn't be measured; "" when they could.
std::string Problem(const Side& cli, const Side& web, const std::string& missing) {
    if (!missing.empty()) return "; " + missing;
    if (!cli.ok) return "; pelmora-cli's run FAILED";
    if (!web.ok) return "; the web run FAILED";
    return "";
}

// The two figures of one operation in one place: wall over pelmora-cli's
// (the medians of the alternate runs, as for the PC side's cost) and CPU
// over the wire time (the best run: a slower one says more about the
// neighbours), both also per exchange.
void AddFigures(const Operation& o, const Place& place, const Side& cli, const Side& web,
                const std::string& problem, std::vector<Figure>* out) {
    const bool failed = !problem.empty();
    const double wire = WireSeconds(o.op, o.size);
    const double exchanges = Exchanges(o.op, o.size);
    auto add = [&](const char* what, double value, double limit, const std::string& detail,
                   std::vector<std::pair<std::string, double>> numbers) {
        Figure f;
        f.name = Format("web %s, %s, paced: %s", place.name, o.name, what);
        f.value = value;
        f.goal = Format("<= %.2f", limit);
        f.failed = failed;
        f.met = !failed && value <= limit;
        f.detail = detail + problem;
        f.numbers = std::move(numbers);
        out->push_back(f);
    };

    const double webWall = Median(web.wall);
    const double cliWall = Median(cli.wall);
    add("wall / pelmora-cli's", cliWall > 0 ? webWall / cliWall : 0, 1.10,
        Format("medians of %zu alternate runs: web %.3f s, pelmora-cli %.3f s, wire %.3f s; "
               "per exchange (%u) web %.2f ms, pelmora-cli %.2f ms, wire %.2f ms",
               web.wall.size(), webWall, cliWall, wire, unsigned(exchanges),
               webWall / exchanges * 1e3, cliWall / exchanges * 1e3, wire / exchanges * 1e3),
        {{"wall_median_s", webWall},
         {"cli_wall_median_s", cliWall},
         {"wire_s", wire},
         {"exchanges", exchanges},
         {"runs", double(web.wall.size())}});

    const double webCpu = Best(web.cpu);
    const double cliCpu = Best(cli.cpu);
    add("CPU / wire", webCpu / wire, 0.05,
        Format("cpu %.1f ms (best of %zu runs, median %.1f ms), %.3f ms per exchange; "
               "pelmora-cli %.1f ms (best, whole process), %.3f ms per exchange, %.4f of the wire",
               webCpu * 1e3, web.cpu.size(), Median(web.cpu) * 1e3, webCpu / exchanges * 1e3,
               cliCpu * 1e3, cliCpu / exchanges * 1e3, cliCpu / wire),
        {{"cpu_s", webCpu},
         {"cpu_median_s", Median(web.cpu)},
         {"cli_cpu_s", cliCpu},
         {"wire_s", wire},
         {"exchanges", exchanges},
         {"runs", double(web.cpu.size())}});
}

}  // namespace

void WebFigures(int rounds, const std::string& only, const std::string& site,
                const std::string& workDir, std::vector<Figure>* out) {
    const std::string node = Which("node");
    const std::string motPath = workDir + "/web-image.mot";
    const std::string report = workDir + "/web-run.json";
    {
        const std::string text = ImageText(kOperations[1].size);
        std::ofstream(motPath, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    }
    std::string missing;
    if (access((site + "/pelmora.js").c_str(), R_OK) != 0)
        missing = "no web build at " + site + " (cmake --preset web && cmake --build --preset web)";
    else if (node.empty())
        missing = "node not found";
    // The page's harness and its puppeteer-core come from the web tests.
    const bool harness =
        access(PELMORA_WEB_TESTS "/node_modules/puppeteer-core/package.json", R_OK) == 0;
    for (const Operation& o : kOperations) {
        if (!only.empty() && std::string(o.name).rfind(only, 0) != 0) continue;
        const bool download = o.op == OP_MODEL_DOWNLOAD;
        const std::string cliFile = download ? workDir + "/web-cli.dat" : motPath;
        const std::string webFile = download ? workDir + "/web-web.dat" : motPath;
        std::vector<std::string> simArgs = {"--baud", std::to_string(XferRate(o.op))};
        if (download) simArgs.insert(simArgs.end(), {"--model-size", std::to_string(o.size)});
        const std::vector<std::string> cliArgv = {PELMORA_CLI_PATH, "-q", o.command, "PORT",
                                                  cliFile};
        for (const Place& place : kPlaces) {
            const std::string placeMissing =
                !missing.empty() || std::string(place.arg) != "page" || harness
                    ? missing
                    : "no puppeteer-core in " PELMORA_WEB_TESTS " (npm ci there)";
            const std::vector<std::string> webArgv = {
                node, PELMORA_WEB_RUN, place.arg, site, o.command, "PORT", webFile, report};
            Side cli, web;
            cli.ok = web.ok = placeMissing.empty();
            TakeTurns(std::min(rounds, place.maxRounds), &cli, &web, [&](bool cliTurn) {
                return cliTurn ? RunPaced(cliArgv, simArgs, "")
                               : RunPaced(webArgv, simArgs, report);
            });
            AddFigures(o, place, cli, web, Problem(cli, web, placeMissing), out);
        }
    }
}
