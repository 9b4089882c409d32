// The fault harness's shared pieces: what a fault on a given command must end
// in, one in-process run with its wall and CPU time, one run of pelmora-cli,
// and the process's own descriptors and memory.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "serial/serial.h"
#include "tests/support/child_process.h"
#include "transfer/transfer.h"

namespace harness {

// How a command answers, which decides what a fault on it leads to.
enum class Answer {
    Acked,  // acknowledged, three attempts (connect, model-write, update-*)
    Size,   // the size reply: read failures are retried, a wrong reply is not
    Data,   // a data reply: nothing is retried
};

struct Outcome {
    std::int32_t result;
    double waitSeconds;  // time-outs and pauses the run sits through
};

// What one fault (a KIND as pelmora-sim takes it) on one command must give,
// once or on that frame and every later one, the connect already done.
// Long pauses are modelled for the replies that aren't acknowledgements only.
inline Outcome Expected(Answer answer, const std::string& kind, bool always) {
    if (kind == "hangup") return {XFER_COMM_ERROR, 0};
    if (kind.rfind("pause=", 0) == 0) {
        const double seconds = std::stoi(kind.substr(6)) / 1000.0;
        // Shorter than the 1 s allowed between two bytes: nothing fails.
        if (seconds < 1) return {XFER_OK, seconds};
        // A data byte may still wait a whole one-byte time-out. A size reply
        // breaks the 1 s between its bytes; the late rest then stands where
        // the retry's answer should start, and a wrong start is not retried.
        return {answer == Answer::Data ? XFER_OK : XFER_COMM_ERROR, seconds};
    }
    if (kind == "silent") {
        if (answer == Answer::Data) return {XFER_COMM_ERROR, 3};  // the start byte's 3 s
        return always ? Outcome{XFER_COMM_ERROR, 9} : Outcome{XFER_OK, 3};
    }
    if (kind == "bad-ack" && answer == Answer::Size) {
        // Four bytes where five are due: the read fails after 1 s, and read
        // failures are retried.
        return always ? Outcome{XFER_COMM_ERROR, 3} : Outcome{XFER_OK, 1};
    }
    if (kind == "bad-ack" && answer == Answer::Data)
        return {XFER_COMM_ERROR, 3};  // AA 01 FF 54 as data: the 4th byte never comes
    // bad-ack, bad-sum, bad-start, noise=N: a wrong answer at once.
    if (answer == Answer::Acked) return always ? Outcome{XFER_COMM_ERROR, 0} : Outcome{XFER_OK, 0};
    return {XFER_COMM_ERROR, 0};
}

// Headroom on top of the time-outs a run must sit through: starting the sim,
// a loaded machine, a sanitizer build.
constexpr double kSlackSeconds = 5;

inline double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The model data size the harness's TX holds: three chunks.
constexpr std::uint32_t kModelSize = 48;

// Device addresses of the data blocks of the harness's firmware image.
constexpr std::uint32_t kBlocks[] = {0x8000, 0x40000, 0x7FF80};

struct Run {
    std::int32_t result = XFER_OK;
    double wall = 0;
    double cpu = 0;
};

// Prepares the buffer for the operation (an upload of kModelSize bytes, an
// image with the kBlocks blocks) and runs it to its end in this process.
// With cancelSeconds, the cancel flag is set that long after the start.
inline Run RunInProcess(std::int32_t op, const std::string& port, std::vector<std::uint8_t>& buffer,
                        double cancelSeconds = 0) {
    XferJob job;
    job.m_nOperation = op;
    job.m_pBuffer = buffer.data();
    job.m_strPort = port;
    if (op == OP_MODEL_UPLOAD) {
        for (std::uint32_t i = 0; i < kModelSize; ++i) buffer[i] = static_cast<std::uint8_t>(~i);
        job.m_nDataSize = kModelSize;
    }
    if (op == OP_FIRMWARE_UPDATE) {
        std::fill(buffer.begin(), buffer.begin() + IMAGE_PREPARED, 0xFF);
        for (std::uint32_t a : kBlocks) buffer[a - IMAGE_BASE + 5] = 0x5A;
        job.m_nBlockCount = ImageCountBlocks(buffer.data());
    }
    Run run;
    const double cpu0 = CpuSeconds();
    const double t0 = Now();
    std::thread canceller;
    if (cancelSeconds > 0) {
        canceller = std::thread([&job, cancelSeconds] {
            std::this_thread::sleep_for(std::chrono::duration<double>(cancelSeconds));
            job.m_bCancel = true;
        });
    }
    run.result = XferRun(job).result;
    run.wall = Now() - t0;
    run.cpu = CpuSeconds() - cpu0;
    if (canceller.joinable()) canceller.join();
    return run;
}

// The worker closed the port: it can be opened again.
inline bool PortIsFree(const std::string& name) {
    COMPORT* port = ComOpen(name.c_str(), MODEL_RATE, 8, COM_ONESTOPBIT, COM_NOPARITY);
    if (!port) return false;
    ComClose(port);
    return true;
}

inline int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n - 3;  // ".", ".." and the folder's own descriptor
}

inline long ResidentBytes() {
    long size = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// pelmora-cli, built beside the sim.
inline std::string CliPath() {
    std::string path = PELMORA_SIM_PATH;
    path.replace(path.rfind("sim/pelmora-sim"), std::string("sim/pelmora-sim").size(),
                 "cli/pelmora-cli");
    return path;
}

struct CliRun {
    int status = -1;  // exit status; -1 when it had to be killed
    double wall = 0;
};

// Runs pelmora-cli with these arguments, quietly; kills it after limitSeconds.
inline CliRun RunCli(const std::vector<std::string>& args, double limitSeconds) {
    std::vector<std::string> argv = {CliPath(), "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildSetup setup;
    setup.out = ChildSetup::DISCARD;
    setup.err = ChildSetup::DISCARD;
    CliRun run;
    const double t0 = Now();
    ChildProcess child;
    if (!child.Start(argv[0], argv, setup)) return run;
    const ChildEnd end = child.Finish(static_cast<int>(limitSeconds * 1000));
    run.wall = Now() - t0;
    run.status = end.timedOut || end.signalled ? -1 : end.status;
    return run;
}

// pelmora-cli's exit status for a transfer result.
inline int CliStatus(std::int32_t result) {
    switch (result) {
        case XFER_OK:
            return 0;
        case XFER_CANCELLED:
            return 1;
        case XFER_PORT_ERROR:
            return 2;
        case XFER_SIZE_MISMATCH:
            return 4;
        default:
            return 3;
    }
}

}  // namespace harness
