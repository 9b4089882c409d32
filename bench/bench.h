// The benchmarks' shared record: one figure, measured against its goal.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Figure {
    std::string name;
    double value = 0;
    std::string goal;  // as printed: "<= 0.02", ">= 20", ...
    bool met = false;
    bool failed = false;  // the measurement itself didn't run to its end
    std::string detail;   // the reference and the raw numbers, for the table
    std::vector<std::pair<std::string, double>> numbers;  // the raw numbers, for the JSON
};

// Transfer overhead against pelmora-sim: the three operations without pacing
// (wall time over wire time, goal 0.02) or with the sim pacing the line
// (wall time over wire time less 1, goal 1 %; and the same with the sim's
// own lateness, which it reports, taken off: pelmora's share, goal 1 %).
// `only` names one operation (download, upload, update); empty for all three.
// The paced sim's report goes to workDir.
void TransferFigures(bool paced, int repeats, const std::string& only, const std::string& workDir,
                     std::vector<Figure>* out);

// The time an operation's bytes take on the wire at its rate, for a run at
// full size without a retry (OP_MODEL_DOWNLOAD, OP_MODEL_UPLOAD,
// OP_FIRMWARE_UPDATE).
double WireSeconds(std::int32_t op);

// The same for a run of `size`: model data bytes, or the update's data blocks.
double WireSeconds(std::int32_t op, std::uint32_t size);

// The exchanges (a frame out, its answer back) of such a run.
std::uint32_t Exchanges(std::int32_t op, std::uint32_t size);

// pelmora-cli's own cost, the download and the update at full size against
// pelmora-sim: its CPU time over the wire time (goal 0.005), and its wall
// time beside a minimal reference PC side's (bench/reference_pc.py), the two
// run alternately `rounds` times. Files go to workDir.
void PcSideFigures(int rounds, const std::string& only, const std::string& workDir,
                   std::vector<Figure>* out);

// The web edition beside pelmora-cli: a download and an update against
// pelmora-sim paced at the line rate, with the WebAssembly core driven by the
// page's own session glue in node and with the page itself in headless
// Chromium over a bridged port (bench/web_run.js). Its wall time over
// pelmora-cli's (goal 1.10) and its CPU time over the wire time (goal 0.05),
// each also per exchange; and the same beside a yardstick in the same place
// over the same port (bench/reference_web.js replaying pelmora-cli's
// exchanges): wall over the yardstick's (goal 1.10), CPU beyond the
// yardstick's over the wire time (goal 0.05). The three take turns `rounds`
// times. site: the web preset's build/web/site. Files go to workDir.
void WebFigures(int rounds, const std::string& only, const std::string& site,
                const std::string& workDir, std::vector<Figure>* out);

// CPU time of pelmora-cli while it waits `seconds` for a silent TX.
void WaitFigure(double seconds, std::vector<Figure>* out);

// The S-record loader on a full image, beside srec_cat, and its instruction
// count per input character under callgrind. Files go to workDir.
void SrecFigures(const std::string& workDir, std::vector<Figure>* out);

// A full firmware image as S-record text: every one of the 3,840 blocks set,
// S2 records of 32 data bytes.
std::string FullImageText();

// The same for the first `blocks` blocks only.
std::string ImageText(std::uint32_t blocks);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The smallest of the values, and the middle one (the upper of two); 0 for none.
double Best(const std::vector<double>& v);
double Median(std::vector<double> v);
