// The protocol against the stand-in TX, counting retries from its trace.
#include <gtest/gtest.h>

#include "protocol/protocol.h"
#include "support/link_reason.h"
#include "support/sim_process.h"

namespace {

// Blocks 8 and 9 are acknowledged. Block 10 gets a wrong answer each time, so its frame goes out
// three times and DevUpdateBlocks returns the error without sending blocks 11 to 15.
TEST(ProtocolSim, BlockTenNeverAcknowledgedStopsTheTable) {
    SimProcess sim({"--fault", "update-block@10:*:bad-ack"});
    COMPORT* port = ComOpen(sim.port().c_str(), 375000, 8, COM_ONESTOPBIT, COM_NOPARITY);
    ASSERT_NE(port, nullptr) << LinkReason(sim.port());
    EXPECT_EQ(DevUpdateBlocks(port), DEV_ACK_ERROR);
    ComClose(port);

    const std::vector<std::string> expected = {
        "UPDATE_BLOCK AA0508F355", "UPDATE_BLOCK AA0509F255", "UPDATE_BLOCK AA050AF155 !bad-ack",
        "UPDATE_BLOCK AA050AF155 !bad-ack", "UPDATE_BLOCK AA050AF155 !bad-ack"};
    EXPECT_EQ(sim.Trace(), expected);
}

TEST(ProtocolSim, ConnectSucceedsAfterTwoWrongAcks) {
    // Two different faults use up the first two attempts, leaving only the third and last to
    // succeed. One fault more and DevConnect would fail.
    SimProcess sim({"--fault", "connect:1:bad-ack", "--fault", "connect:2:noise=2"});
    COMPORT* port = ComOpen(sim.port().c_str(), 57600, 8, COM_ONESTOPBIT, COM_NOPARITY);
    ASSERT_NE(port, nullptr) << LinkReason(sim.port());
    EXPECT_EQ(DevConnect(port), DEV_OK);
    ComClose(port);
    EXPECT_EQ(sim.Frames(), (std::vector<std::string>{"CONNECT", "CONNECT", "CONNECT"}));
}

}  // namespace
