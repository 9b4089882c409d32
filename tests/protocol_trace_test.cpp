// What the protocol adds to the trace against the stand-in TX: the command a
// frame is, the answer it waits for, and each retry with its attempt and why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "serial/trace.h"
#include "tests/support/link_reason.h"
#include "tests/support/sim_process.h"
#include "tests/support/trace_recorder.h"

using Lines = std::vector<std::string>;

namespace {

TEST(ProtocolTrace, AWrongAcknowledgementIsRetriedAtOnce) {
    SimProcess sim({"--fault", "connect:1:bad-ack"});
    COMPORT* port = ComOpen(sim.port().c_str(), 57600, 8, COM_ONESTOPBIT, COM_NOPARITY);
    ASSERT_NE(port, nullptr) << LinkReason(sim.port());
    TraceRecorder trace;
    ComSetTrace(&trace);
    EXPECT_EQ(DevConnect(port), DEV_OK);
    ComSetTrace(nullptr);
    ComClose(port);

    const std::string retry = "retry CONNECT 2/3 status=" + std::to_string(DEV_ACK_ERROR);
    EXPECT_EQ(trace.Lines(),
              (Lines{"command CONNECT ack 4", "purge", "write AA 01 FF 55", "read AA 01 FF 54",
                     retry, "purge", "write AA 01 FF 55", "read AA 01 FF 55"}));
}

// The one case here that waits out a real read time-out.
TEST(ProtocolTrace, ASilentTxShowsTheTimeOutBeforeTheRetry) {
    SimProcess sim({"--model-size", "64", "--fault", "model-size:1:silent"});
    COMPORT* port = ComOpen(sim.port().c_str(), 57600, 8, COM_ONESTOPBIT, COM_NOPARITY);
    ASSERT_NE(port, nullptr) << LinkReason(sim.port());
    TraceRecorder trace;
    ComSetTrace(&trace);
    std::uint16_t size = 0;
    EXPECT_EQ(DevModelSize(port, &size), DEV_OK);
    ComSetTrace(nullptr);
    ComClose(port);

    EXPECT_EQ(size, 64);
    const std::string retry = "retry MODEL_SIZE 2/3 status=" + std::to_string(DEV_READ_ERROR);
    EXPECT_EQ(trace.Lines(), (Lines{"command MODEL_SIZE size reply 5", "purge", "write AA 10 F0 55",
                                    "timeout read 0/5", retry, "purge", "write AA 10 F0 55",
                                    "read AA 00 40 C0 55"}));
}

}  // namespace
