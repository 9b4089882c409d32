// A job's trace sink: installed on the worker's thread for the whole run,
// from before the open to after the close, gone again before PostClose (the
// job may be gone after it), and never on the starter's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "protocol/protocol.h"
#include "serial/trace.h"
#include "tests/support/sim_process.h"
#include "tests/support/trace_recorder.h"
#include "transfer/transfer.h"

using Lines = std::vector<std::string>;

namespace {

// Notes whether the worker's thread had let go of the sink when it posted
// the close.
struct CloseWatch : IXferProgress {
    bool sinkGoneAtClose = false;
    void SetRange(int) override {}
    int GetPos() override { return 0; }
    void SetPos(int) override {}
    void PostClose() override { sinkGoneAtClose = ComGetTrace() == nullptr; }
};

std::size_t Count(const Lines& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(TransferTrace, TheWorkerTracesItsRunOnItsOwnThread) {
    // Three wrong acknowledgements fail the first connect exchange whole, so
    // the connect loop starts a second one.
    SimProcess sim({"--model-size", "20", "--fault", "connect:1:bad-ack", "--fault",
                    "connect:2:bad-ack", "--fault", "connect:3:bad-ack"});
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    TraceRecorder trace;
    CloseWatch progress;
    XferJob job;
    job.m_nOperation = OP_MODEL_DOWNLOAD;
    job.m_pBuffer = buffer.data();
    job.m_strPort = sim.port();
    job.m_pProgress = &progress;
    job.m_pTrace = &trace;
    ASSERT_EQ(XferRun(job).result, XFER_OK);
    EXPECT_EQ(job.m_nDataSize, 20u);

    // The connect exchanges in full: a failed one is three attempts, and
    // only then does the loop start another.
    const std::string wrong = "read AA 01 FF 54";
    const std::string status = " status=" + std::to_string(DEV_ACK_ERROR);
    const Lines connect = {"open " + sim.port() + " 57600 8N1",
                           "command CONNECT ack 4",
                           "purge",
                           "write AA 01 FF 55",
                           wrong,
                           "retry CONNECT 2/3" + status,
                           "purge",
                           "write AA 01 FF 55",
                           wrong,
                           "retry CONNECT 3/3" + status,
                           "purge",
                           "write AA 01 FF 55",
                           wrong,
                           "connect-try 2",
                           "command CONNECT ack 4",
                           "purge",
                           "write AA 01 FF 55",
                           "read AA 01 FF 55",
                           "command MODEL_SIZE size reply 5"};
    const Lines lines = trace.Lines();
    ASSERT_GT(lines.size(), connect.size());
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + std::ptrdiff_t(connect.size())), connect);
    EXPECT_EQ(Count(lines, "command MODEL_READ data reply 0"), 2u);
    EXPECT_EQ(lines.back(), "close");

    const std::vector<std::thread::id> threads = trace.Threads();
    EXPECT_TRUE(std::all_of(threads.begin(), threads.end(),
                            [&](std::thread::id t) { return t == threads.front(); }));
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_TRUE(progress.sinkGoneAtClose);
    EXPECT_EQ(ComGetTrace(), nullptr);
}

// The sink is in place before the open, so a port that won't open is traced.
TEST(TransferTrace, APortThatWontOpenIsTraced) {
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    TraceRecorder trace;
    CloseWatch progress;
    XferJob job;
    job.m_nOperation = OP_FIRMWARE_UPDATE;
    job.m_pBuffer = buffer.data();
    job.m_strPort = "/dev/pelmora-no-such-port";
    job.m_pProgress = &progress;
    job.m_pTrace = &trace;
    EXPECT_EQ(XferRun(job).result, XFER_PORT_ERROR);
    EXPECT_EQ(trace.Lines(),
              Lines{"open-failed /dev/pelmora-no-such-port 375000 8N1 step=" +
                    std::to_string(COM_STEP_OPEN) + " code=" + std::to_string(ENOENT)});
    EXPECT_TRUE(progress.sinkGoneAtClose);
}

}  // namespace
