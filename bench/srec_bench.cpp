// S-record loading: a full firmware image (every one of the 3,840 blocks set,
// S2 records of 32 data bytes from 0x8000 to 0x7FFFF, about 1.2 MB of text)
// through ImageLoadFile, beside srec_cat converting the same file to binary.
// Both read the file from the page cache. srec_cat is timed as a whole
// process, which is what its user waits for. Ours is timed twice: as the
// first load in a fresh process (pelmora-srec-once, which times its own
// ImageLoadFile call: fresh memory for the file's text, as a program's first
// update has), and as the median of repeated loads in this process (the
// steady state, memory already mapped).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/child.h"
#include "image/image.h"
#include "tests/support/srec.h"
#include "transfer/transfer.h"

namespace {

std::uint8_t ImageByte(std::uint32_t address) {
    return static_cast<std::uint8_t>(address * 31 + 7);
}

// Runs a program to its end; its wall time, or a negative number when it fails.
double RunTimed(const std::vector<std::string>& argv) {
    Child child;
    const double t0 = NowSeconds();
    if (!StartChild(argv, false, &child)) return -1;
    const ChildEnd end = EndChild(&child, 0);
    const double wall = NowSeconds() - t0;
    return end.status == 0 ? wall : -1;
}

// Runs a program to its end and keeps the first line it prints.
bool RunForLine(const std::vector<std::string>& argv, std::string* line) {
    Child child;
    if (!StartChild(argv, true, &child)) return false;
    *line = child.firstLine;
    return EndChild(&child, 0).status == 0;
}

// Total instructions callgrind collected, from the "summary:" (or "totals:")
// line of its output file; 0 when there is none.
double CallgrindTotal(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    double total = 0;
    while (std::getline(in, line)) {
        for (const char* key : {"summary: ", "totals: "})
            if (line.rfind(key, 0) == 0) total = std::stod(line.substr(std::string(key).size()));
    }
    return total;
}

}  // namespace

std::string FullImageText() {
    return ImageText(IMAGE_BLOCKS);
}

std::string ImageText(std::uint32_t blocks) {
    std::string text = Rec('0', 0, Bytes("bench")) + "\r\n";
    std::vector<std::uint8_t> data(32);
    for (std::uint32_t a = IMAGE_BASE; a < IMAGE_BASE + blocks * IMAGE_BLOCK_SIZE; a += 32) {
        for (std::uint32_t i = 0; i < 32; ++i) data[i] = ImageByte(a + i);
        text += Rec('2', a, data) + "\r\n";
    }
    return text + Rec('8', IMAGE_BASE) + "\r\n";
}

void SrecFigures(const std::string& workDir, std::vector<Figure>* out) {
    const std::string motPath = workDir + "/full-image.mot";
    const std::string binPath = workDir + "/full-image.bin";
    const std::string text = FullImageText();
    std::ofstream(motPath, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    const double chars = double(text.size());

    // Ours, in this process: the median of many loads.
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::vector<double> ours;
    bool loaded = true;
    std::uint32_t blocks = 0;
    for (int i = 0; i < 30 && loaded; ++i) {
        const double t0 = NowSeconds();
        loaded = ImageLoadFile(motPath.c_str(), buffer.data(), &blocks) == 0;
        ours.push_back(NowSeconds() - t0);
    }
    loaded = loaded && blocks == IMAGE_BLOCKS;
    for (std::uint32_t i = 0; loaded && i < IMAGE_END - IMAGE_BASE; ++i)
        loaded = buffer[i] == ImageByte(IMAGE_BASE + i);
    const double oursTime = Median(ours);

    // The first load in a fresh process, five times.
    std::vector<double> firsts;
    double faults = 0;
    for (int i = 0; i < 5; ++i) {
        std::string line;
        if (!RunForLine({PELMORA_SREC_ONCE_PATH, motPath}, &line)) break;
        unsigned n = 0;
        double seconds = 0;
        long f = 0;
        if (std::sscanf(line.c_str(), "%u %lf %ld", &n, &seconds, &f) != 3 || n != IMAGE_BLOCKS)
            break;
        firsts.push_back(seconds);
        faults = double(f);
    }
    const double firstTime = firsts.empty() ? 0 : Median(firsts);

    // srec_cat on the same file, and its image compared with ours.
    const std::string srecCat = Which("srec_cat");
    std::vector<double> theirs;
    for (int i = 0; i < 5 && !srecCat.empty(); ++i) {
        const double t = RunTimed({srecCat, motPath, "-motorola", "-o", binPath, "-binary"});
        if (t < 0) break;
        theirs.push_back(t);
    }
    bool same = false;
    if (!theirs.empty()) {
        std::ifstream bin(binPath, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(bin)), {});
        same = bytes.size() == IMAGE_END &&
               std::equal(buffer.begin(), buffer.begin() + (IMAGE_END - IMAGE_BASE),
                          reinterpret_cast<const std::uint8_t*>(bytes.data()) + IMAGE_BASE);
    }
    const double theirsTime = theirs.empty() ? 0 : Median(theirs);
    std::string problem;
    if (!loaded)
        problem = "; our load FAILED or decoded wrong bytes";
    else if (srecCat.empty())
        problem = "; srec_cat not found (Debian package srecord)";
    else if (theirs.empty())
        problem = "; srec_cat FAILED";
    else if (!same)
        problem = "; srec_cat's image differs from ours";

    Figure steady;
    steady.name = "S-record load, steady state: srec_cat time / ours";
    steady.goal = ">= 20";
    steady.failed = !problem.empty();
    steady.value = oursTime > 0 ? theirsTime / oursTime : 0;
    steady.met = !steady.failed && steady.value >= 20;
    steady.detail = Format(
                        "ours %.2f ms (median of %zu loads in one process), srec_cat %.2f ms "
                        "(median of %zu runs), %.0f characters",
                        oursTime * 1e3, ours.size(), theirsTime * 1e3, theirs.size(), chars) +
                    problem;
    steady.numbers = {{"ours_s", oursTime}, {"srec_cat_s", theirsTime}, {"chars", chars}};
    out->push_back(steady);

    Figure first;
    first.name = "S-record load, first in a fresh process: srec_cat time / ours";
    first.goal = ">= 20";
    first.failed = !problem.empty() || firsts.empty();
    first.value = firstTime > 0 ? theirsTime / firstTime : 0;
    first.met = !first.failed && first.value >= 20;
    first.detail = Format(
                       "ours %.2f ms (median of %zu processes, %.0f page faults in the load), "
                       "srec_cat %.2f ms",
                       firstTime * 1e3, firsts.size(), faults, theirsTime * 1e3) +
                   problem;
    first.numbers = {{"ours_s", firstTime}, {"srec_cat_s", theirsTime}, {"page_faults", faults}};
    out->push_back(first);

    // Instructions per character of one load, counted inside ImageLoadFile only.
    Figure ipc;
    ipc.name = "S-record load: instructions per input character (callgrind)";
    ipc.goal = "(reported)";
    const std::string valgrind = Which("valgrind");
    const std::string cgPath = workDir + "/callgrind.out";
    unlink(cgPath.c_str());
    double total = 0;
    if (!valgrind.empty() &&
        RunTimed({valgrind, "--tool=callgrind", "--callgrind-out-file=" + cgPath,
                  "--toggle-collect=ImageLoadFile*", PELMORA_SREC_ONCE_PATH, motPath}) >= 0)
        total = CallgrindTotal(cgPath);
    ipc.failed = total <= 0;
    ipc.met = !ipc.failed;
    ipc.value = total / chars;
    ipc.detail = Format("%.0f instructions in ImageLoadFile for %.0f characters", total, chars);
    if (valgrind.empty())
        ipc.detail = "valgrind not found";
    else if (ipc.failed)
        ipc.detail = "callgrind FAILED";
    ipc.numbers = {{"instructions", total}, {"chars", chars}};
    out->push_back(ipc);
}
