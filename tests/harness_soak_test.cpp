// Five hundred transfers in a row, each against a TX with a random fault (a
// fixed seed, so a failure can be replayed): every run ends with the result
// the retry rules give, and the process keeps no descriptor and no memory
// from one run to the next.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/sim_process.h"
#include "tests/harness_support.h"
#include "tests/support/sanitized.h"

namespace {

using harness::Answer;

struct Site {
    std::int32_t op;
    const char* frame;  // CMD[@ARG]:N
    Answer answer;
};

// Where a fault may strike, the connect included (the frame after it gets
// through, so a single fault only costs one attempt).
const Site kSites[] = {
    {OP_MODEL_DOWNLOAD, "connect:1", Answer::Acked},
    {OP_MODEL_DOWNLOAD, "model-size:1", Answer::Size},
    {OP_MODEL_DOWNLOAD, "model-read:1", Answer::Data},
    {OP_MODEL_DOWNLOAD, "model-read:3", Answer::Data},
    {OP_MODEL_UPLOAD, "connect:1", Answer::Acked},
    {OP_MODEL_UPLOAD, "model-size:1", Answer::Size},
    {OP_MODEL_UPLOAD, "model-write:1", Answer::Acked},
    {OP_MODEL_UPLOAD, "model-write:3", Answer::Acked},
    {OP_FIRMWARE_UPDATE, "connect:1", Answer::Acked},
    {OP_FIRMWARE_UPDATE, "update-header:1", Answer::Acked},
    {OP_FIRMWARE_UPDATE, "update-block@12:1", Answer::Acked},
    {OP_FIRMWARE_UPDATE, "update-write@0x7FF80:1", Answer::Acked},
    {OP_FIRMWARE_UPDATE, "update-end:1", Answer::Acked},
};

// Faults that cost no time-out: the soak is about what runs leave behind.
const char* const kKinds[] = {"",        "bad-ack", "bad-sum", "bad-start",
                              "noise=5", "pause=5", "hangup"};

bool Quick(const Site& s, const std::string& kind, bool always) {
    const bool connect = std::string(s.frame).rfind("connect", 0) == 0;
    // A connect that never gets through, or a dead line under the connect
    // loop, runs until a cancel: that is the hang-up harness's business.
    if (connect && (always || kind == "hangup")) return false;
    // Four bytes where five or more are due wait for a time-out.
    if (kind == "bad-ack" && s.answer != Answer::Acked) return false;
    return true;
}

TEST(Soak, FiveHundredFaultyTransfersLeaveNothingBehind) {
    // A sanitized build starts every sim and every worker several times
    // slower; there LeakSanitizer checks memory at exit anyway.
    constexpr int kRuns = kSanitized ? 200 : 500;
    constexpr int kWarmUp = 50;  // the allocator and the test framework settle first
    std::mt19937 random(20240611);
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    int fdsAfterWarmUp = 0;
    long residentAfterWarmUp = 0;

    for (int i = 0; i < kRuns; ++i) {
        const Site& site = kSites[random() % std::size(kSites)];
        const std::string kind = kKinds[random() % std::size(kKinds)];
        const bool always = random() % 2 == 1;
        if (!Quick(site, kind, always)) {
            --i;
            continue;
        }
        std::vector<std::string> args = {"--model-size", std::to_string(harness::kModelSize)};
        std::string fault;
        if (!kind.empty()) {
            fault = std::string(site.frame) + (always ? "+" : "") + ":" + kind;
            args.insert(args.end(), {"--fault", fault});
        }
        SCOPED_TRACE("run " + std::to_string(i) + ": " + (fault.empty() ? "no fault" : fault));
        const std::int32_t want =
            kind.empty() ? XFER_OK : harness::Expected(site.answer, kind, always).result;

        SimProcess sim(args);
        ASSERT_FALSE(sim.port().empty());
        const harness::Run run = harness::RunInProcess(site.op, sim.port(), buffer);
        ASSERT_EQ(run.result, want);
        ASSERT_LT(run.wall, harness::kSlackSeconds);
        if (kind != "hangup") {
            ASSERT_TRUE(harness::PortIsFree(sim.port()));
        }
        sim.Stop();

        if (i + 1 == kWarmUp) {
            fdsAfterWarmUp = harness::OpenDescriptors();
            residentAfterWarmUp = harness::ResidentBytes();
        }
    }
    EXPECT_EQ(harness::OpenDescriptors(), fdsAfterWarmUp);
    if (!kSanitized) {
        const long growth = harness::ResidentBytes() - residentAfterWarmUp;
        RecordProperty("resident_growth_bytes", std::to_string(growth));
        EXPECT_LT(growth, 256 * 1024) << "resident memory grew by " << growth << " bytes";
    }
}

}  // namespace
