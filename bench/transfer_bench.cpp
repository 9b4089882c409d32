// Transfer overhead: the three operations at their full sizes against
// pelmora-sim on a pseudo-terminal. The reference is the time the same bytes
// take on a real line at the operation's rate, 10 bits a byte, every byte
// counted both ways (frames, replies, acknowledgements).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/child.h"
#include "image/image.h"
#include "platform/fd_posix.h"
#include "serial/trace.h"
#include "sim/model_data.h"
#include "transfer/transfer.h"

namespace {

constexpr std::uint32_t kModelSize = MODEL_MAX_SIZE;

// Bytes on the line for one run that goes through without a retry.
constexpr std::uint32_t kConnect = 4 + 4;
constexpr std::uint32_t kModelSizeQuery = 4 + 5;

std::uint32_t Chunks(std::uint32_t size) {
    return (size + MODEL_CHUNK - 1) / MODEL_CHUNK;
}

// Each chunk: the 4-byte request, then AA, the data, checksum and 55.
std::uint32_t DownloadBytes(std::uint32_t size) {
    return kConnect + kModelSizeQuery + Chunks(size) * (4 + 3) + size;
}

// Each chunk: a frame of the data plus 4, then a 4-byte acknowledgement.
std::uint32_t UploadBytes(std::uint32_t size) {
    return kConnect + kModelSizeQuery + Chunks(size) * (4 + 4) + size;
}

// Header, size, step A, eight block numbers, steps B and C, the writes and
// the end, each acknowledged with 4 bytes.
std::uint32_t UpdateBytes(std::uint32_t blocks) {
    return kConnect + (10 + 4) + (7 + 4) + (4 + 4) + 8 * (5 + 4) + (4 + 4) + (4 + 4) +
           blocks * (135 + 4) + (4 + 4);
}

// The operation's full run, the size of the tables below.
std::uint32_t LineBytes(std::int32_t op) {
    return op == OP_MODEL_DOWNLOAD ? DownloadBytes(kModelSize)
           : op == OP_MODEL_UPLOAD ? UploadBytes(kModelSize)
                                   : UpdateBytes(IMAGE_BLOCKS);
}

struct Operation {
    const char* name;
    std::int32_t op;
    std::uint32_t rate;
};

const Operation kOperations[] = {
    {"download 65,535 B", OP_MODEL_DOWNLOAD, MODEL_RATE},
    {"upload 65,535 B", OP_MODEL_UPLOAD, MODEL_RATE},
    {"update 3,840 blocks", OP_FIRMWARE_UPDATE, FIRMWARE_RATE},
};

struct Run {
    bool ok = false;
    double wall = 0;
    double cpu = 0;
    double simCpu = 0;
    // The paced sim's own account: how many answers it paced and how much
    // later than due, in all and at most, their last bytes left.
    double simAnswers = 0;
    double simLate = 0;
    double simMaxLate = 0;
};

// What the sim wrote to its --pacing-report file; false when it wrote nothing usable.
bool ReadPacingReport(const std::string& path, Run* run) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    unsigned long long answers = 0, late = 0, maxLate = 0;
    const bool ok = std::fscanf(f, "answers %llu late_ns %llu max_late_ns %llu", &answers, &late,
                                &maxLate) == 3;
    std::fclose(f);
    std::remove(path.c_str());
    run->simAnswers = double(answers);
    run->simLate = double(late) / 1e9;
    run->simMaxLate = double(maxLate) / 1e9;
    return ok;
}

Run RunOnce(const Operation& o, bool paced, const std::string& workDir,
            std::vector<std::uint8_t>& buffer, IComTrace* trace = nullptr) {
    Run run;
    std::vector<std::string> args = {"--model-size", std::to_string(kModelSize)};
    const std::string report = workDir + "/pacing-report.txt";
    if (paced)
        args.insert(args.end(), {"--baud", std::to_string(o.rate), "--pacing-report", report});
    Child sim;
    if (!StartSim(args, &sim)) return run;

    XferJob job;
    job.m_nOperation = o.op;
    job.m_pBuffer = buffer.data();
    job.m_strPort = sim.firstLine;
    job.m_pTrace = trace;
    if (o.op == OP_MODEL_UPLOAD) {
        job.m_nDataSize = kModelSize;
        for (std::uint32_t i = 0; i < kModelSize; ++i) buffer[i] = static_cast<std::uint8_t>(i);
    }
    if (o.op == OP_FIRMWARE_UPDATE) {
        // Every block a data block: the largest update there is.
        for (std::uint32_t i = 0; i < IMAGE_PREPARED; ++i)
            buffer[i] = static_cast<std::uint8_t>(i * 13 + 1);
        job.m_nBlockCount = ImageCountBlocks(buffer.data());
    }

    const double cpu0 = SelfCpuSeconds();
    const double t0 = NowSeconds();
    const std::int32_t result = XferRun(job).result;
    run.wall = NowSeconds() - t0;
    run.cpu = SelfCpuSeconds() - cpu0;
    run.simCpu = EndChild(&sim, SIGTERM).cpuSeconds;

    run.ok = result == XFER_OK && (!paced || ReadPacingReport(report, &run));
    if (o.op == OP_MODEL_DOWNLOAD) {
        run.ok = run.ok && job.m_nDataSize == kModelSize;
        for (std::uint32_t i = 0; run.ok && i < kModelSize; ++i)
            run.ok = buffer[i] == SimModelByte(i);
    }
    if (o.op == OP_FIRMWARE_UPDATE) run.ok = run.ok && job.m_nBlockCount == IMAGE_BLOCKS;
    return run;
}

// One exchange of a run as the link traced it: whether the input was purged
// first, the frame written, and how many bytes of answer were read.
struct Exchange {
    bool purge = false;
    std::vector<std::uint8_t> frame;
    std::size_t answer = 0;
};

class ExchangeRecorder final : public IComTrace {
public:
    void Event(const ComTraceEvent& e) override {
        if (e.kind == COM_TRACE_PURGE) purge_ = true;
        if (e.kind == COM_TRACE_WRITE) {
            exchanges.push_back({purge_, {e.bytes, e.bytes + e.count}, 0});
            purge_ = false;
        }
        if (e.kind == COM_TRACE_READ && !exchanges.empty()) exchanges.back().answer += e.count;
    }
    std::vector<Exchange> exchanges;

private:
    bool purge_ = false;
};

// The least a PC side can do for the same run: pelmora's own exchanges,
// replayed frame for frame on the same kind of line, each a purge where
// pelmora purged, a write, and reads until the whole answer is in. No
// time-outs beyond a hang's, no retries, no progress, no files. Against the
// same paced sim it pays what pelmora pays for the pseudo-terminal and the
// sim's own wake-ups and lateness, so what pelmora takes beyond it is
// pelmora's.
Run ReplayOnce(const Operation& o, const std::vector<Exchange>& exchanges,
               const std::string& workDir) {
    Run run;
    const std::string report = workDir + "/pacing-report.txt";
    Child sim;
    if (!StartSim({"--model-size", std::to_string(kModelSize), "--baud", std::to_string(o.rate),
                   "--pacing-report", report},
                  &sim))
        return run;
    UniqueFd fd(open(sim.firstLine.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios tio{};
    bool ok = fd.get() >= 0 && tcgetattr(fd.get(), &tio) == 0;
    cfmakeraw(&tio);
    ok = ok && tcsetattr(fd.get(), TCSANOW, &tio) == 0;
    std::vector<std::uint8_t> answer(4096);
    const double cpu0 = SelfCpuSeconds();
    const double t0 = NowSeconds();
    for (const Exchange& x : exchanges) {
        if (!ok) break;
        if (x.purge) tcflush(fd.get(), TCIOFLUSH);
        ok = write(fd.get(), x.frame.data(), x.frame.size()) == ssize_t(x.frame.size());
        for (std::size_t got = 0; ok && got < x.answer;) {
            pollfd p{fd.get(), POLLIN, 0};
            ok = poll(&p, 1, 5000) == 1;
            const ssize_t n = ok ? read(fd.get(), answer.data(), x.answer - got) : -1;
            ok = n > 0;
            got += ok ? std::size_t(n) : 0;
        }
    }
    run.wall = NowSeconds() - t0;
    run.cpu = SelfCpuSeconds() - cpu0;
    fd.Reset();
    run.simCpu = EndChild(&sim, SIGTERM).cpuSeconds;
    run.ok = ok && ReadPacingReport(report, &run);
    return run;
}

}  // namespace

double WireSeconds(std::int32_t op) {
    return WireSeconds(op, op == OP_FIRMWARE_UPDATE ? IMAGE_BLOCKS : kModelSize);
}

double WireSeconds(std::int32_t op, std::uint32_t size) {
    const std::uint32_t bytes = op == OP_MODEL_DOWNLOAD ? DownloadBytes(size)
                                : op == OP_MODEL_UPLOAD ? UploadBytes(size)
                                                        : UpdateBytes(size);
    return bytes * 10.0 / XferRate(op);
}

// Connect and size, then a chunk each; or connect, header, size, step A, eight
// block numbers, steps B and C, a write per block and the end.
std::uint32_t Exchanges(std::int32_t op, std::uint32_t size) {
    return op == OP_FIRMWARE_UPDATE ? 1 + 3 + 8 + 2 + size + 1 : 2 + Chunks(size);
}

void TransferFigures(bool paced, int repeats, const std::string& only, const std::string& workDir,
                     std::vector<Figure>* out) {
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    for (const Operation& o : kOperations) {
        if (!only.empty() && std::string(o.name).rfind(only, 0) != 0) continue;
        const std::uint32_t bytes = LineBytes(o.op);
        const double wire = WireSeconds(o.op);

        // Paced, pelmora's exchanges are recorded on an unpaced run first,
        // for the bare replay to take turns with it.
        bool ok = true;
        std::vector<Exchange> recorded;
        if (paced) {
            ExchangeRecorder recorder;
            ok = RunOnce(o, false, workDir, buffer, &recorder).ok;
            recorded = std::move(recorder.exchanges);
        }

        // The best of the runs: the machine may be shared, and a slower run
        // says more about the neighbours than about the code. The median goes
        // into the detail.
        std::vector<Run> runs, floors;
        for (int i = 0; i < repeats && ok; ++i) {
            runs.push_back(RunOnce(o, paced, workDir, buffer));
            ok = runs.back().ok;
            if (paced && ok) {
                floors.push_back(ReplayOnce(o, recorded, workDir));
                ok = floors.back().ok;
            }
        }
        const auto byWall = [](const Run& a, const Run& b) { return a.wall < b.wall; };
        std::sort(runs.begin(), runs.end(), byWall);
        std::sort(floors.begin(), floors.end(), byWall);
        const Run best = runs.empty() ? Run{} : runs.front();
        const Run mid = runs.empty() ? Run{} : runs[runs.size() / 2];
        const Run floor = floors.empty() ? Run{} : floors.front();

        Figure f;
        f.failed = !ok;
        if (paced) {
            f.name = std::string(o.name) + ", paced: wall / wire - 1";
            f.value = best.wall / wire - 1;
            f.goal = "<= 0.01";
            f.met = ok && f.value <= 0.01;
        } else {
            f.name = std::string(o.name) + ", unpaced: wall / wire";
            f.value = best.wall / wire;
            f.goal = "<= 0.02";
            f.met = ok && f.value <= 0.02;
        }
        f.detail = Format(
            "wall %.3f s (best of %zu, median %.3f s), wire %.3f s = %u B at %u bit/s; "
            "cpu %.3f s, sim cpu %.3f s",
            best.wall, runs.size(), mid.wall, wire, unsigned(bytes), unsigned(o.rate), best.cpu,
            best.simCpu);
        if (!ok) f.detail += "; the transfer FAILED";
        f.numbers = {
            {"wall_s", mid.wall},         {"wire_s", wire},   {"line_bytes", double(bytes)},
            {"rate_bps", double(o.rate)}, {"cpu_s", mid.cpu}, {"sim_cpu_s", mid.simCpu},
            {"runs", double(runs.size())}};
        if (!paced) {
            out->push_back(f);
            continue;
        }
        // The sim can't make every write exactly when it is due, nor can it
        // see when the PC wrote, so it reports how late its writes came; and
        // the bare replay, against the same paced sim on the same kind of
        // line, shows what any PC side pays there. What pelmora takes beyond
        // the replay is its own share.
        const auto lateness = [](const Run& r) {
            return Format(
                "the sim's lateness %.3f s over %.0f answers (%.1f us each, at most %.0f us)",
                r.simLate, r.simAnswers, r.simAnswers > 0 ? r.simLate / r.simAnswers * 1e6 : 0.0,
                r.simMaxLate * 1e6);
        };
        const std::uint32_t exchanges =
            Exchanges(o.op, o.op == OP_FIRMWARE_UPDATE ? IMAGE_BLOCKS : kModelSize);
        f.detail += "; " + lateness(best);
        f.numbers.insert(f.numbers.end(), {{"sim_answers", best.simAnswers},
                                           {"sim_late_s", best.simLate},
                                           {"sim_max_late_s", best.simMaxLate}});
        out->push_back(f);

        Figure bare;
        bare.failed = !ok;
        bare.name = std::string(o.name) + ", paced, bare replay: wall / wire - 1";
        bare.value = floor.wall / wire - 1;
        bare.goal = "reported";
        bare.met = ok;
        bare.detail =
            Format(
                "wall %.3f s (best of %zu), %.1f us an exchange beyond the wire; "
                "cpu %.3f s; ",
                floor.wall, floors.size(), (floor.wall - wire) / exchanges * 1e6, floor.cpu) +
            lateness(floor);
        bare.numbers = {{"wall_s", floor.wall},
                        {"cpu_s", floor.cpu},
                        {"sim_late_s", floor.simLate},
                        {"sim_answers", floor.simAnswers},
                        {"sim_max_late_s", floor.simMaxLate}};
        out->push_back(bare);

        Figure share;
        share.failed = !ok;
        share.name = std::string(o.name) + ", paced, pelmora's share: (wall - replay's) / wire";
        share.value = (best.wall - floor.wall) / wire;
        share.goal = "<= 0.01";
        share.met = ok && share.value <= 0.01;
        share.detail = Format(
            "wall %.3f s - the bare replay's %.3f s, over wire %.3f s; "
            "%.1f us an exchange",
            best.wall, floor.wall, wire, (best.wall - floor.wall) / exchanges * 1e6);
        share.numbers = {{"wall_s", best.wall}, {"replay_wall_s", floor.wall}, {"wire_s", wire}};
        out->push_back(share);
    }
}
