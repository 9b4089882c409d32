// The line hangs up (the TX's end of the pseudo-terminal closes) in the middle
// of each operation: the run ends at once with a communication error, without
// spinning and without leaving a descriptor behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sim_process.h"
#include "tests/harness_support.h"

namespace {

struct HangUp {
    std::int32_t op;
    int frame;  // the frame the TX hangs up on, counting the connect as 1
    const char* name;
};

// A download or upload of three chunks: connect, size, chunk 1, chunk 2.
// An update of three blocks: connect, header, size, step A, eight block
// numbers, steps B and C, then the writes; 16 is the second write.
const HangUp kMiddles[] = {
    {OP_MODEL_DOWNLOAD, 4, "Download"},
    {OP_MODEL_UPLOAD, 4, "Upload"},
    {OP_FIRMWARE_UPDATE, 16, "Update"},
};

class HangUpMidway : public ::testing::TestWithParam<HangUp> {};

void PrintTo(const HangUp& h, std::ostream* os) {
    *os << h.name << " frame " << h.frame;
}

TEST_P(HangUpMidway, EndsPromptlyWithACommunicationError) {
    const HangUp& h = GetParam();
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    SimProcess sim({"--model-size", std::to_string(harness::kModelSize), "--hangup-after",
                    std::to_string(h.frame)});
    ASSERT_FALSE(sim.port().empty());
    const int fds = harness::OpenDescriptors();
    const harness::Run run = harness::RunInProcess(h.op, sim.port(), buffer);
    EXPECT_EQ(run.result, XFER_COMM_ERROR);
    // No time-out to wait for: the hang-up fails the read at once.
    EXPECT_LT(run.wall, 1.0);
    EXPECT_LT(run.cpu, 0.5);
    EXPECT_EQ(harness::OpenDescriptors(), fds);
    EXPECT_EQ(sim.Frames().size(), std::size_t(h.frame));
}

INSTANTIATE_TEST_SUITE_P(Line, HangUpMidway, ::testing::ValuesIn(kMiddles),
                         [](const ::testing::TestParamInfo<HangUp>& info) {
                             return std::string(info.param.name);
                         });

// The line dies while the connect loop waits for the TX. Every exchange would
// now fail at once, so the loop must not spin a core; and since a dead line
// can never answer, the run ends as a failure instead of waiting for a cancel.
TEST(HangUpDuringConnect, EndsTheRunWithoutSpinning) {
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    SimProcess sim({"--hangup-after", "1"});
    ASSERT_FALSE(sim.port().empty());
    const int fds = harness::OpenDescriptors();
    const double cancelAfter = 5.0;  // a safety net only: the run must end before
    const harness::Run run =
        harness::RunInProcess(OP_MODEL_DOWNLOAD, sim.port(), buffer, cancelAfter);
    EXPECT_EQ(run.result, XFER_COMM_ERROR);
    EXPECT_LT(run.wall, 1.0);
    EXPECT_LT(run.cpu, 0.5);
    EXPECT_EQ(harness::OpenDescriptors(), fds);
}

}  // namespace
