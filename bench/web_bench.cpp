// The web edition beside the native link, each against a fresh pelmora-sim
// paced at the operation's line rate: pelmora-cli, and the WebAssembly core
// (bench/web_run.js) either driven by the page's own session object in node
// over the web tests' SerialPort on the pseudo-terminal, or as the page in
// headless Chromium with the page test's fake port bridged to it. A third
// side is the yardstick for what JavaScript over that port costs at all:
// bench/reference_web.js replaying pelmora-cli's exchanges, recorded from
// its trace, in the same place over the same port. The three take turns, so
// a busy neighbour slows all alike.
//
// pelmora-cli is timed as a whole process, as in the PC side's figures; the
// web run as web_run.js reports it, from the port's handing over or the
// press of Start to the outcome: node's start, the module's compile and the
// page's load happen once when a page loads, not per transfer.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench.h"
#include "bench/child.h"
#include "image/image.h"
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

// The hex digits of a trace line's bytes: "AA 01 FF 55  CONNECT" -> "AA01FF55".
std::string TraceBytes(const std::string& rest) {
    std::string hex;
    for (std::size_t i = 0; i + 1 < rest.size() && rest[i] != ' '; i += 3) hex += rest.substr(i, 2);
    return hex;
}

// pelmora-cli's exchanges in one run against an unpaced sim, from its trace,
// written to `out` for the yardstick: {"rate": bit/s, "exchanges":
// [[request, answer], ...]} in hex. False when the run or a file failed.
bool RecordExchanges(std::int32_t op, const std::vector<std::string>& cliArgv,
                     const std::vector<std::string>& simArgs, const std::string& tracePath,
                     const std::string& out) {
    std::vector<std::string> argv = cliArgv;
    argv.insert(std::find(argv.begin(), argv.end(), "PORT"), {"--trace", tracePath});
    if (!RunAgainstSim(argv, simArgs).ok) return false;
    std::ifstream trace(tracePath);
    std::vector<std::pair<std::string, std::string>> exchanges;
    const std::string sent = "PC -> TX  ", received = "TX -> PC  ";
    for (std::string line; std::getline(trace, line);) {
        if (const std::size_t at = line.find(sent); at != std::string::npos)
            exchanges.push_back({TraceBytes(line.substr(at + sent.size())), ""});
        else if (const std::size_t from = line.find(received);
                 from != std::string::npos && !exchanges.empty())
            exchanges.back().second += TraceBytes(line.substr(from + received.size()));
    }
    if (exchanges.empty()) return false;
    std::ostringstream json;
    json << "{\"rate\": " << XferRate(op) << ", \"exchanges\": [";
    for (std::size_t i = 0; i < exchanges.size(); ++i)
        json << (i ? ",\n" : "\n") << "[\"" << exchanges[i].first << "\", \"" << exchanges[i].second
             << "\"]";
    json << "]}\n";
    return bool(std::ofstream(out, std::ios::binary) << json.str());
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
std::string Problem(const Side& cli, const Side& web, const Side& ref, const std::string& missing) {
    if (!missing.empty()) return "; " + missing;
    if (!cli.ok) return "; pelmora-cli's run FAILED";
    if (!web.ok) return "; the web run FAILED";
    if (!ref.ok) return "; the yardstick's run FAILED";
    return "";
}

// The figures of one operation in one place. Beside pelmora-cli: wall over
// its wall (the medians of the alternate runs, as for the PC side's cost) and
// CPU over the wire time (the best run: a slower one says more about the
// neighbours), both also per exchange. Beside the yardstick, what the web
// edition adds to what any JavaScript over the same port costs: wall over
// its wall, and the CPU beyond its CPU over the wire time.
void AddFigures(const Operation& o, const Place& place, const Side& cli, const Side& web,
                const Side& ref, const std::string& problem, std::vector<Figure>* out) {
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
    auto perExchange = [&](double seconds) { return seconds / exchanges * 1e3; };

    const double webWall = Median(web.wall);
    const double cliWall = Median(cli.wall);
    const double refWall = Median(ref.wall);
    add("wall / pelmora-cli's", cliWall > 0 ? webWall / cliWall : 0, 1.10,
        Format("medians of %zu alternate runs: web %.3f s, pelmora-cli %.3f s, wire %.3f s; "
               "per exchange (%u) web %.2f ms, pelmora-cli %.2f ms, wire %.2f ms",
               web.wall.size(), webWall, cliWall, wire, unsigned(exchanges), perExchange(webWall),
               perExchange(cliWall), perExchange(wire)),
        {{"wall_median_s", webWall},
         {"cli_wall_median_s", cliWall},
         {"wire_s", wire},
         {"exchanges", exchanges},
         {"runs", double(web.wall.size())}});

    const double webCpu = Best(web.cpu);
    const double cliCpu = Best(cli.cpu);
    const double refCpu = Best(ref.cpu);
    add("CPU / wire", webCpu / wire, 0.05,
        Format("cpu %.1f ms (best of %zu runs, median %.1f ms), %.3f ms per exchange; "
               "pelmora-cli %.1f ms (best, whole process), %.3f ms per exchange, %.4f of the wire",
               webCpu * 1e3, web.cpu.size(), Median(web.cpu) * 1e3, perExchange(webCpu),
               cliCpu * 1e3, perExchange(cliCpu), cliCpu / wire),
        {{"cpu_s", webCpu},
         {"cpu_median_s", Median(web.cpu)},
         {"cli_cpu_s", cliCpu},
         {"wire_s", wire},
         {"exchanges", exchanges},
         {"runs", double(web.cpu.size())}});

    add("wall / the yardstick's", refWall > 0 ? webWall / refWall : 0, 1.10,
        Format("medians: web %.3f s, the yardstick %.3f s (%.2f of pelmora-cli's); per exchange "
               "web %.2f ms, the yardstick %.2f ms",
               webWall, refWall, cliWall > 0 ? refWall / cliWall : 0, perExchange(webWall),
               perExchange(refWall)),
        {{"wall_median_s", webWall},
         {"reference_wall_median_s", refWall},
         {"cli_wall_median_s", cliWall},
         {"runs", double(ref.wall.size())}});

    add("CPU beyond the yardstick's / wire", (webCpu - refCpu) / wire, 0.05,
        Format("best runs: web %.1f ms, the yardstick %.1f ms (%.3f of the wire); per exchange "
               "web %.3f ms, the yardstick %.3f ms",
               webCpu * 1e3, refCpu * 1e3, refCpu / wire, perExchange(webCpu), perExchange(refCpu)),
        {{"cpu_s", webCpu},
         {"reference_cpu_s", refCpu},
         {"wire_s", wire},
         {"runs", double(ref.cpu.size())}});
}

// ---- The page on Chromium's own Web Serial (web_run.js serial), beside
// pelmora-cli on the same kind of pseudo-terminal, paced and unpaced.

struct BedRun {
    SideRun run;
    double openMs = 0;   // from the press of Start to the port's open
    double firstMs = 0;  // ... to the first frame handed to the browser
};

double ReportField(const std::string& text, const char* name) {
    const std::string key = std::string("\"") + name + "\":";
    const std::size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

const Operation kBedOperations[] = {
    {"download 65,535 B", OP_MODEL_DOWNLOAD, "download", 65535},
    {"upload 65,535 B", OP_MODEL_UPLOAD, "upload", 65535},
    {"update 3,840 blocks", OP_FIRMWARE_UPDATE, "update", IMAGE_BLOCKS},
};

void BedFigures(int rounds, const std::string& only, const std::string& site,
                const std::string& workDir, const std::string& node, const std::string& missing,
                std::vector<Figure>* out) {
    const std::string motPath = workDir + "/bed-image.mot";
    const std::string modelPath = workDir + "/bed-model.dat";
    {
        const std::string text = FullImageText();
        std::ofstream(motPath, std::ios::binary).write(text.data(), std::streamsize(text.size()));
        std::string model(65535, '\0');
        for (std::size_t i = 0; i < model.size(); ++i) model[i] = char((i * 7 + 3) & 0xFF);
        std::ofstream(modelPath, std::ios::binary)
            .write(model.data(), std::streamsize(model.size()));
    }
    const std::string report = workDir + "/bed-run.json";
    const std::string why =
        !missing.empty() || !Which("unshare").empty() ? missing : "unshare not found";
    for (const Operation& o : kBedOperations) {
        if (!only.empty() && std::string(o.name).rfind(only, 0) != 0) continue;
        const std::string cliFile = o.op == OP_MODEL_DOWNLOAD ? workDir + "/bed-cli.dat"
                                    : o.op == OP_MODEL_UPLOAD ? modelPath
                                                              : motPath;
        const std::string webFile = o.op == OP_MODEL_DOWNLOAD ? workDir + "/bed-web.dat" : cliFile;
        const std::vector<std::string> cliArgv = {PELMORA_CLI_PATH, "-q", o.command, "PORT",
                                                  cliFile};
        // The bed mounts over /dev, /run and /etc/chromium: only in namespaces of its own.
        const std::vector<std::string> webArgv = {PELMORA_WEB_TESTS "/in-namespaces",
                                                  node,
                                                  PELMORA_WEB_RUN,
                                                  "serial",
                                                  "web",
                                                  site,
                                                  o.command,
                                                  "PORT",
                                                  webFile,
                                                  report};
        for (const bool paced : {true, false}) {
            std::vector<std::string> simArgs;
            if (o.op != OP_FIRMWARE_UPDATE) simArgs = {"--model-size", "65535"};
            if (paced) simArgs.insert(simArgs.begin(), {"--baud", std::to_string(XferRate(o.op))});
            Side cli, web;
            std::vector<double> firsts, opens;
            cli.ok = web.ok = why.empty();
            TakeTurns(std::min(rounds, paced ? 2 : 3), &cli, &web, [&](bool first) {
                if (first) return RunAgainstSim(cliArgv, simArgs);
                BedRun bed;
                bed.run = RunPaced(webArgv, simArgs, report);
                if (bed.run.ok) {
                    std::ifstream in(report);
                    const std::string text((std::istreambuf_iterator<char>(in)), {});
                    firsts.push_back(ReportField(text, "first"));
                    opens.push_back(ReportField(text, "open"));
                }
                return bed.run;
            });
            const std::string problem = !why.empty() ? "; " + why
                                        : !cli.ok    ? "; pelmora-cli's run FAILED"
                                        : !web.ok    ? "; the page's run FAILED (no bed?)"
                                                     : "";
            const bool failed = !problem.empty();
            const double exchanges = Exchanges(o.op, o.size);
            const double webWall = Median(web.wall), cliWall = Median(cli.wall);
            const double wire = WireSeconds(o.op, o.size);
            const char* pace = paced ? "paced" : "unpaced";
            Figure wall;
            wall.name =
                Format("web on Chromium's Web Serial, %s, %s: wall / pelmora-cli's", o.name, pace);
            wall.value = cliWall > 0 ? webWall / cliWall : 0;
            wall.goal = paced ? "<= 1.03" : "(reported)";
            wall.failed = failed;
            wall.met = !failed && (!paced || wall.value <= 1.03);
            wall.detail = Format(
                              "medians of %zu alternate runs: the page %.3f s, pelmora-cli %.3f s, "
                              "wire %.3f s; beyond pelmora-cli %.3f ms per exchange (%u)",
                              web.wall.size(), webWall, cliWall, wire,
                              (webWall - cliWall) / exchanges * 1e3, unsigned(exchanges)) +
                          problem;
            wall.numbers = {{"wall_median_s", webWall},
                            {"cli_wall_median_s", cliWall},
                            {"wire_s", wire},
                            {"exchanges", exchanges}};
            out->push_back(wall);

            Figure cpu;
            cpu.name =
                Format("web on Chromium's Web Serial, %s, %s: CPU per exchange, ms", o.name, pace);
            cpu.value = Best(web.cpu) / exchanges * 1e3;
            cpu.goal = "(reported)";
            cpu.failed = failed;
            cpu.met = !failed;
            cpu.detail =
                Format(
                    "every Chromium process and the driving node, best of %zu runs: %.1f ms "
                    "(median %.1f ms), %.3f of the wire; pelmora-cli %.4f ms per exchange",
                    web.cpu.size(), Best(web.cpu) * 1e3, Median(web.cpu) * 1e3,
                    Best(web.cpu) / wire, Best(cli.cpu) / exchanges * 1e3) +
                problem;
            cpu.numbers = {{"cpu_s", Best(web.cpu)}, {"exchanges", exchanges}};
            out->push_back(cpu);

            if (paced) continue;
            Figure start;
            start.name = Format(
                "web on Chromium's Web Serial, %s, unpaced: Start to the first frame, ms", o.name);
            start.value = Median(firsts);
            start.goal = "<= 100";
            start.failed = failed;
            start.met = !failed && start.value <= 100;
            start.detail = Format(
                               "medians of %zu runs: the port open %.1f ms after Start, the "
                               "connect frame %.1f ms",
                               firsts.size(), Median(opens), Median(firsts)) +
                           problem;
            start.numbers = {{"first_ms", Median(firsts)}, {"open_ms", Median(opens)}};
            out->push_back(start);
        }
    }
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
        const std::string recorded = workDir + "/web-exchanges.json";
        std::vector<std::string> simArgs;
        if (download) simArgs = {"--model-size", std::to_string(o.size)};
        const std::vector<std::string> cliArgv = {PELMORA_CLI_PATH, "-q", o.command, "PORT",
                                                  cliFile};
        std::string opMissing = missing;
        if (opMissing.empty() &&
            !RecordExchanges(o.op, cliArgv, simArgs, workDir + "/web-trace.txt", recorded))
            opMissing = "pelmora-cli's exchanges couldn't be recorded";
        simArgs.insert(simArgs.begin(), {"--baud", std::to_string(XferRate(o.op))});
        for (const Place& place : kPlaces) {
            const std::string placeMissing =
                !opMissing.empty() || std::string(place.arg) != "page" || harness
                    ? opMissing
                    : "no puppeteer-core in " PELMORA_WEB_TESTS " (npm ci there)";
            const std::vector<std::string> webArgv = {
                node, PELMORA_WEB_RUN, place.arg, "web", site, o.command, "PORT", webFile, report};
            const std::vector<std::string> refArgv = {
                node,      PELMORA_WEB_RUN, place.arg, "reference", site,
                o.command, "PORT",          recorded,  report};
            Side cli, web, ref;
            cli.ok = web.ok = ref.ok = placeMissing.empty();
            TakeTurns(std::min(rounds, place.maxRounds), {&cli, &web, &ref}, [&](std::size_t side) {
                return side == 0   ? RunPaced(cliArgv, simArgs, "")
                       : side == 1 ? RunPaced(webArgv, simArgs, report)
                                   : RunPaced(refArgv, simArgs, report);
            });
            AddFigures(o, place, cli, web, ref, Problem(cli, web, ref, placeMissing), out);
        }
    }
    BedFigures(rounds, only, site, workDir, node,
               !missing.empty() || harness ? missing
                                           : "no puppeteer-core in " PELMORA_WEB_TESTS
                                             " (npm ci there)",
               out);
}
