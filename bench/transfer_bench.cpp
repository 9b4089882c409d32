// Transfer overhead: the three operations at their full sizes against
// pelmora-sim on a pseudo-terminal. The reference is the time the same bytes
// take on a real line at the operation's rate, 10 bits a byte, every byte
// counted both ways (frames, replies, acknowledgements).
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/child.h"
#include "image/image.h"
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
};

Run RunOnce(const Operation& o, bool paced, std::vector<std::uint8_t>& buffer) {
    Run run;
    std::vector<std::string> args = {"--model-size", std::to_string(kModelSize)};
    if (paced) args.insert(args.end(), {"--baud", std::to_string(o.rate)});
    Child sim;
    if (!StartSim(args, &sim)) return run;

    XferJob job;
    job.m_nOperation = o.op;
    job.m_pBuffer = buffer.data();
    job.m_strPort = sim.firstLine;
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

    run.ok = result == XFER_OK;
    if (o.op == OP_MODEL_DOWNLOAD) {
        run.ok = run.ok && job.m_nDataSize == kModelSize;
        for (std::uint32_t i = 0; run.ok && i < kModelSize; ++i)
            run.ok = buffer[i] == SimModelByte(i);
    }
    if (o.op == OP_FIRMWARE_UPDATE) run.ok = run.ok && job.m_nBlockCount == IMAGE_BLOCKS;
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

void TransferFigures(bool paced, int repeats, const std::string& only, std::vector<Figure>* out) {
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    for (const Operation& o : kOperations) {
        if (!only.empty() && std::string(o.name).rfind(only, 0) != 0) continue;
        const std::uint32_t bytes = LineBytes(o.op);
        const double wire = WireSeconds(o.op);

        // The best of the runs: the machine may be shared, and a slower run
        // says more about the neighbours than about the code. The median goes
        // into the detail.
        std::vector<Run> runs;
        bool ok = true;
        for (int i = 0; i < repeats && ok; ++i) {
            runs.push_back(RunOnce(o, paced, buffer));
            ok = runs.back().ok;
        }
        std::sort(runs.begin(), runs.end(),
                  [](const Run& a, const Run& b) { return a.wall < b.wall; });
        const Run& best = runs.front();
        const Run& mid = runs[runs.size() / 2];

        Figure f;
        f.failed = !ok;
        if (paced) {
            f.name = std::string(o.name) + ", paced: wall / wire - 1";
            f.value = best.wall / wire - 1;
            f.goal = "<= 0.03";
            f.met = ok && f.value <= 0.03;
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
        out->push_back(f);
    }
}
