// pelmora-bench: runs the benchmarks, prints every figure beside its goal and
// writes them all as JSON.
//
//   pelmora-bench [--json FILE] [--work DIR] [--wait-seconds N] [--repeats N]
//                 [--op download|upload|update] [--web-site DIR] [SECTION]...
//
// Sections: transfer (unpaced), paced, pcside (pelmora-cli beside a minimal
// PC side), web (the web edition beside pelmora-cli), wait, srec; all of them
// when none is named. Exit status 0 when every goal is met, 1
// when one is missed, 2 when a measurement couldn't be made.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/bench.h"

// Turns the chosen section names into measurement calls and reduces what they return to one exit
// status. Each section appends its Figures to one vector owned by main; the new ones are printed
// as soon as that section ends, and the whole vector is written out and judged once all sections
// are done. Format, Best and Median stand outside the unnamed namespace because the other
// benchmark sources call them too.
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Cuts the result at 511 characters, so text of unbounded length belongs in a std::string
    // joined on afterwards.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// No runs gives 0, which would pass a "<=" goal, so callers have to record the failure separately.
double Best(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Sorts its own copy; the caller's runs keep their order.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // With an even count this is the upper of the two middle values, not their mean: of 4 runs,
    // the third smallest.
    return v[v.size() / 2];
}

namespace {

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        // Where char is signed, bytes from 0x80 up are negative; without the cast UTF-8 text would
        // be escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            out += Format("\\u%04x", c);
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string Machine() {
    utsname u{};
    uname(&u);
    // The load says how far the wall times can be trusted on a shared machine.
    double load = 0;
    // If the file can't be read, load stays 0.
    std::ifstream("/proc/loadavg") >> load;
    return Format("%s %s, %ld cores, load average %.2f", u.sysname, u.release,
                  sysconf(_SC_NPROCESSORS_ONLN), load);
}

bool WriteJson(const std::string& path, const std::vector<Figure>& figures) {
    const std::time_t now = std::time(nullptr);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    std::ofstream out(path);
    out << "{\n  \"date\": " << JsonString(when) << ",\n  \"machine\": " << JsonString(Machine())
        << ",\n  \"figures\": [\n";
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figure& f = figures[i];
        out << "    {\"name\": " << JsonString(f.name) << ", \"value\": " << Format("%.6g", f.value)
            << ", \"goal\": " << JsonString(f.goal) << ", \"met\": " << (f.met ? "true" : "false")
            << ", \"failed\": " << (f.failed ? "true" : "false")
            << ", \"detail\": " << JsonString(f.detail);
        // These keys land beside the fixed ones in the same object, so a figure's numbers mustn't
        // reuse "name", "value" or the like.
        for (const auto& [key, value] : f.numbers)
            out << ", " << JsonString(key) << ": " << Format("%.6g", value);
        out << "}" << (i + 1 < figures.size() ? "," : "") << "\n";
    }
    out << "  ]\n}\n";
    // A failed open leaves the stream in a failed state through all the writes above, so this one
    // test reports it.
    return bool(out);
}

void PrintRow(const Figure& f) {
    const char* verdict = f.failed ? "FAILED" : f.met ? "ok" : "MISSED";
    std::printf("%-62s %10.4f  %-9s %s\n", f.name.c_str(), f.value, f.goal.c_str(), verdict);
    std::printf("    %s\n", f.detail.c_str());
    std::fflush(stdout);
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: pelmora-bench [--json FILE] [--work DIR] [--wait-seconds N] "
        "[--repeats N] [--op download|upload|update]\n"
        "                     [--web-site DIR] [transfer|paced|pcside|web|wait|srec]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string json;
    std::string work = "/tmp";
    double waitSeconds = 20;
    int repeats = 5;
    std::string op;
    std::string site = PELMORA_WEB_SITE;
    std::set<std::string> sections;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        // An option given last, without its value, matches no branch and ends in Usage. --repeats
        // is raised to at least 1: with no runs, TransferFigures would see a wall time of 0 and
        // call the goal met.
        if (a == "--json" && hasValue)
            json = argv[++i];
        else if (a == "--work" && hasValue)
            work = argv[++i];
        else if (a == "--wait-seconds" && hasValue)
            waitSeconds = std::atof(argv[++i]);
        else if (a == "--op" && hasValue)
            op = argv[++i];
        else if (a == "--web-site" && hasValue)
            site = argv[++i];
        else if (a == "--repeats" && hasValue)
            repeats = std::max(1, std::atoi(argv[++i]));
        else if (a == "transfer" || a == "paced" || a == "pcside" || a == "web" || a == "wait" ||
                 a == "srec")
            sections.insert(a);
        else
            return Usage();
    }
    if (sections.empty()) sections = {"transfer", "paced", "pcside", "web", "wait", "srec"};
    // Has to come before the sections, which put their files there. Only the last path component
    // is created.
    mkdir(work.c_str(), 0755);

    std::printf("%s\n%-62s %10s  %-9s %s\n", Machine().c_str(), "figure", "measured", "goal",
                "verdict");
    std::vector<Figure> figures;
    // Sections may only append: whatever lies past the old size is taken as this section's and
    // printed. An index stays valid when the vector reallocates.
    auto run = [&](const char* section, auto&& measure) {
        if (!sections.count(section)) return;
        const std::size_t first = figures.size();
        measure();
        for (std::size_t i = first; i < figures.size(); ++i) PrintRow(figures[i]);
    };
    run("transfer", [&] { TransferFigures(false, repeats, op, work, &figures); });
    // Paced runs are made once, whatever --repeats says.
    run("paced", [&] { TransferFigures(true, 1, op, work, &figures); });
    run("pcside", [&] { PcSideFigures(repeats, op, work, &figures); });
    run("web", [&] { WebFigures(repeats, op, site, work, &figures); });
    run("wait", [&] { WaitFigure(waitSeconds, &figures); });
    run("srec", [&] { SrecFigures(work, &figures); });

    if (!json.empty() && !WriteJson(json, figures)) {
        std::fprintf(stderr, "pelmora-bench: can't write %s\n", json.c_str());
        return 2;
    }
    int status = 0;
    // A miss doesn't end the loop, as a later failure outranks it: missed, ok, failed gives 2;
    // missed, ok gives 1.
    for (const Figure& f : figures) {
        if (f.failed) return 2;
        if (!f.met) status = 1;
    }
    return status;
}
