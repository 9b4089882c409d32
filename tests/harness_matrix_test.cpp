// Every fault the stand-in TX can inject, at the start, in the middle and at
// the end of each operation, once (a retry may recover) and from that frame
// on (nothing recovers). Each run must end with the result the retry rules
// give, within the time-outs it has to sit through, with the port closed
// again; a download that fails must leave the target file as it was.
//
// Uploads and updates run in this process, so the port check sees the
// worker's own descriptor. Downloads run through pelmora-cli, the path that
// writes the file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "sim/model_data.h"
#include "support/sim_process.h"
#include "tests/harness_support.h"

namespace {

using harness::Answer;

const char* const kQuickKinds[] = {"bad-ack", "bad-sum",   "bad-start",
                                   "noise=3", "pause=200", "hangup"};

struct Point {
    const char* name;
    std::int32_t op;
    const char* frame;  // CMD[@ARG]:N as pelmora-sim takes it, without the kind
    Answer answer;
    bool silentAlways;  // also a silent TX from here on (9 s each: one per operation)
};

std::string OpName(std::int32_t op) {
    return op == OP_MODEL_DOWNLOAD ? "Download" : op == OP_MODEL_UPLOAD ? "Upload" : "Update";
}

const Point kPoints[] = {
    {"Start", OP_MODEL_DOWNLOAD, "model-size:1", Answer::Size, false},
    {"Middle", OP_MODEL_DOWNLOAD, "model-read:2", Answer::Data, false},
    {"End", OP_MODEL_DOWNLOAD, "model-read:3", Answer::Data, false},
    {"Start", OP_MODEL_UPLOAD, "model-size:1", Answer::Size, false},
    {"Middle", OP_MODEL_UPLOAD, "model-write:2", Answer::Acked, false},
    {"End", OP_MODEL_UPLOAD, "model-write:3", Answer::Acked, true},
    {"Start", OP_FIRMWARE_UPDATE, "update-header:1", Answer::Acked, false},
    {"Middle", OP_FIRMWARE_UPDATE, "update-write@0x40000:1", Answer::Acked, false},
    {"End", OP_FIRMWARE_UPDATE, "update-end:1", Answer::Acked, true},
};

struct Fault {
    std::string kind;
    bool always;
};

// For CTest's test names: the point, not its bytes.
void PrintTo(const Point& p, std::ostream* os) {
    *os << OpName(p.op) << " " << p.frame;
}

// The faults tried at a point: every kind once, and the wrong answers from
// there on where a retry could otherwise recover. A data reply is never
// retried, so "from there on" adds nothing to it.
std::vector<Fault> FaultsAt(const Point& p) {
    std::vector<Fault> faults;
    for (const char* k : kQuickKinds) faults.push_back({k, false});
    faults.push_back({"silent", false});
    if (p.answer != Answer::Acked) faults.push_back({"pause=1500", false});
    if (p.answer != Answer::Data) {
        for (const char* k : {"bad-ack", "bad-sum", "bad-start", "noise=3", "pause=200"})
            faults.push_back({k, true});
    }
    if (p.silentAlways) faults.push_back({"silent", true});
    return faults;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Matrix : public ::testing::TestWithParam<Point> {
protected:
    void SetUp() override {
        char dir[] = "/tmp/pelmora-harness-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        unlink(Target().c_str());
        EXPECT_EQ(rmdir(dir_.c_str()), 0) << "something besides the target was left in " << dir_;
    }
    std::string Target() const { return dir_ + "/backup.dat"; }

    // A download through pelmora-cli over an earlier backup: replaced after
    // success, untouched after any failure.
    void Download(const std::string& port, const harness::Outcome& want, double limit) {
        const std::string before = "an earlier backup";
        std::ofstream(Target(), std::ios::binary) << before;
        const harness::CliRun run = harness::RunCli({"download", port, Target()}, limit + 10);
        EXPECT_EQ(run.status, harness::CliStatus(want.result));
        EXPECT_LT(run.wall, limit);
        const std::string after = Slurp(Target());
        if (want.result != XFER_OK) {
            EXPECT_EQ(after, before);
            return;
        }
        std::string expected;
        for (std::uint32_t i = 0; i < harness::kModelSize; ++i) expected += char(SimModelByte(i));
        EXPECT_EQ(after, expected);
    }

    std::string dir_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(XFER_BUFFER_SIZE);
};

TEST_P(Matrix, EndsWithTheRetryRulesResult) {
    const Point& p = GetParam();
    for (const Fault& f : FaultsAt(p)) {
        const std::string fault = std::string(p.frame) + (f.always ? "+" : "") + ":" + f.kind;
        SCOPED_TRACE(fault);
        const harness::Outcome want = harness::Expected(p.answer, f.kind, f.always);
        const double limit = want.waitSeconds + harness::kSlackSeconds;
        SimProcess sim({"--model-size", std::to_string(harness::kModelSize), "--fault", fault});
        ASSERT_FALSE(sim.port().empty());
        if (p.op == OP_MODEL_DOWNLOAD) {
            Download(sim.port(), want, limit);
            continue;
        }
        const int fds = harness::OpenDescriptors();
        const harness::Run run = harness::RunInProcess(p.op, sim.port(), buffer_);
        EXPECT_EQ(run.result, want.result);
        EXPECT_LT(run.wall, limit);
        EXPECT_GE(run.wall, want.waitSeconds * 0.9) << "a time-out or pause was skipped";
        EXPECT_EQ(harness::OpenDescriptors(), fds);
        // After a hang-up the pseudo-terminal is gone for good; otherwise the
        // next run must be able to open it.
        if (f.kind != "hangup") {
            EXPECT_TRUE(harness::PortIsFree(sim.port()));
        }
    }
}

std::string PointName(const ::testing::TestParamInfo<Point>& info) {
    return OpName(info.param.op) + info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Faults, Matrix, ::testing::ValuesIn(kPoints), PointName);

// Faults on the connect exchange only make the connect loop go round again:
// three wrong answers fail one DevConnect, the next one gets through.
class ConnectFaults : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(ConnectFaults, OnlyProlongTheConnectLoop) {
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    for (const char* kind :
         {"bad-ack", "bad-sum", "bad-start", "noise=3", "pause=1500", "silent"}) {
        SCOPED_TRACE(kind);
        std::vector<std::string> args = {"--model-size", std::to_string(harness::kModelSize)};
        // A silent TX costs 3 s an attempt: once is enough to show it.
        const int attempts = std::string(kind) == "silent" ? 1 : 3;
        for (int i = 1; i <= attempts; ++i)
            args.insert(args.end(), {"--fault", "connect:" + std::to_string(i) + ":" + kind});
        SimProcess sim(args);
        ASSERT_FALSE(sim.port().empty());
        const harness::Run run = harness::RunInProcess(GetParam(), sim.port(), buffer);
        EXPECT_EQ(run.result, XFER_OK);
        EXPECT_LT(run.wall, 3 * 1.5 + harness::kSlackSeconds);
        EXPECT_TRUE(harness::PortIsFree(sim.port()));
        const std::vector<std::string> frames = sim.Frames();
        EXPECT_GE(std::count(frames.begin(), frames.end(), "CONNECT"), attempts + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ConnectFaults,
                         ::testing::Values(OP_MODEL_DOWNLOAD, OP_MODEL_UPLOAD, OP_FIRMWARE_UPDATE),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                             return OpName(info.param);
                         });

}  // namespace
