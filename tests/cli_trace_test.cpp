// pelmora-cli's trace writer: the line for each event, when an answer's line
// is written, the time column, and a whole download with retries written
// from a real run against the stand-in TX.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/trace.h"
#include "protocol/protocol.h"
#include "sim/model_data.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "transfer/transfer.h"

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// An event with the bytes it points to.
struct Ev {
    ComTraceKind kind = COM_TRACE_CLOSE;
    std::vector<std::uint8_t> bytes = {};
    const char* text = nullptr;
    const char* detail = nullptr;
    std::uint32_t number = 0;
    std::uint32_t total = 0;
    ComStep step = COM_STEP_NONE;
    int code = 0;

    void SendTo(IComTrace& sink) const {
        ComTraceEvent e;
        e.kind = kind;
        e.bytes = bytes.data();
        e.count = static_cast<std::uint32_t>(bytes.size());
        e.text = text;
        e.detail = detail;
        e.number = number;
        e.total = total;
        e.step = step;
        e.code = code;
        sink.Event(e);
    }
};

const Ev kConnect{.kind = COM_TRACE_COMMAND,
                  .text = "CONNECT",
                  .detail = "ack",
                  .number = CMD_CONNECT,
                  .total = 4};
const Ev kModelRead{.kind = COM_TRACE_COMMAND,
                    .text = "MODEL_READ",
                    .detail = "data reply",
                    .number = CMD_MODEL_READ};

Ev Read(std::vector<std::uint8_t> bytes) {
    return {.kind = COM_TRACE_READ, .bytes = std::move(bytes)};
}
Ev Write(std::vector<std::uint8_t> bytes) {
    return {.kind = COM_TRACE_WRITE, .bytes = std::move(bytes)};
}

// A trace file and its writer.
class TraceFile {
public:
    TraceFile() : out_(std::fopen(path_.c_str(), "w")) { writer_.emplace(out_); }
    ~TraceFile() {
        writer_.reset();
        std::fclose(out_);
    }
    TraceWriter& writer() { return *writer_; }
    // Ends the writer, which writes what it still holds.
    void Close() { writer_.reset(); }

    // The lines written so far, each checked for its time column and
    // returned without it.
    Lines Texts() const { return Split(false); }
    // The times of the lines written so far, in ms.
    std::vector<long> Times() const {
        std::vector<long> times;
        for (const std::string& line : Split(true)) times.push_back(std::stol(line));
        return times;
    }

private:
    Lines Split(bool times) const {
        // Six columns of right-aligned milliseconds, " ms", two spaces.
        static const std::regex kStamp("^ *([0-9]+) ms  (.*)$");
        std::ifstream in(path_);
        Lines lines;
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, kStamp) && m.position(2) == 11) << line;
            lines.push_back(m[times ? 1 : 2]);
        }
        return lines;
    }

    TempFolder folder_{"pelmora-trace"};
    std::string path_ = folder_.Path("trace.txt");
    std::FILE* out_;
    std::optional<TraceWriter> writer_;
};

TEST(TraceWriter, EachEventsLine) {
    struct Case {
        const char* name;
        std::vector<Ev> events;
        Lines expected;
    } cases[] = {
        {"open",
         {{.kind = COM_TRACE_OPEN, .text = "/dev/ttyUSB0", .detail = "8N1", .number = 57600}},
         {"open /dev/ttyUSB0 57600 8N1"}},
        {"open failed",
         {{.kind = COM_TRACE_OPEN_FAILED,
           .text = "/dev/pelmora-no-such-port",
           .detail = "8N1",
           .number = 57600,
           .step = COM_STEP_OPEN,
           .code = ENOENT}},
         {"open /dev/pelmora-no-such-port 57600 8N1 failed: /dev/pelmora-no-such-port: No "
          "such file or directory (error 2)"}},
        // An adapter that can't run the rate: the rate its driver settled on
        // (a CP2102 asked for 375000), or the one it kept when the chip
        // refused (a CH340); no system call failed, so no error number.
        {"open at a rate the driver rounds too far",
         {{.kind = COM_TRACE_OPEN_FAILED,
           .text = "/dev/pelmora-ttyUSB0",
           .detail = "8N1",
           .number = 375000,
           .total = 460800,
           .step = COM_STEP_RATE_INEXACT,
           .code = EINVAL}},
         {"open /dev/pelmora-ttyUSB0 375000 8N1 failed: /dev/pelmora-ttyUSB0: the adapter can't "
          "run at 375000 bit/s (its driver offers 460800)"}},
        {"open at a rate the driver refused",
         {{.kind = COM_TRACE_OPEN_FAILED,
           .text = "/dev/pelmora-ttyUSB0",
           .detail = "8N1",
           .number = 375000,
           .total = 9600,
           .step = COM_STEP_RATE_KEPT,
           .code = EINVAL}},
         {"open /dev/pelmora-ttyUSB0 375000 8N1 failed: /dev/pelmora-ttyUSB0: the adapter can't "
          "run at 375000 bit/s (its driver kept 9600)"}},
        {"an acknowledged command",
         {kConnect,
          {.kind = COM_TRACE_PURGE},
          Write({0xAA, 0x01, 0xFF, 0x55}),
          Read({0xAA, 0x01, 0xFF, 0x55})},
         {"purge", "PC -> TX  AA 01 FF 55  CONNECT", "TX -> PC  AA 01 FF 55  ack"}},
        {"a data reply read in pieces is one line",
         {kModelRead,
          Write({0xAA, 0x11, 0xEF, 0x55}),
          Read({0xAA}),
          Read({0x01}),
          Read({0x02}),
          Read({0xFD, 0x55}),
          {.kind = COM_TRACE_CLOSE}},
         {"PC -> TX  AA 11 EF 55  MODEL_READ", "TX -> PC  AA 01 02 FD 55  data reply", "close"}},
        {"a data reply cut short",
         {kModelRead,
          Read({0xAA}),
          Read({0x01}),
          {.kind = COM_TRACE_TIMEOUT, .total = 1, .step = COM_STEP_READ}},
         {"TX -> PC  AA 01  data reply", "time-out after 0 of 1 bytes"}},
        {"a time-out after some bytes",
         {kConnect,
          {.kind = COM_TRACE_TIMEOUT, .bytes = {0xAA, 0x01}, .total = 4, .step = COM_STEP_READ}},
         {"time-out after 2 of 4 bytes  AA 01"}},
        {"a write time-out",
         {{.kind = COM_TRACE_TIMEOUT, .bytes = {0xAA}, .total = 4, .step = COM_STEP_WRITE}},
         {"write time-out after 1 of 4 bytes  AA"}},
        {"hang-ups",
         {{.kind = COM_TRACE_HANGUP, .bytes = {0xAA}, .total = 5, .step = COM_STEP_READ},
          {.kind = COM_TRACE_HANGUP, .total = 4, .step = COM_STEP_WRITE}},
         {"hang-up after 1 of 5 bytes  AA", "hang-up while writing after 0 of 4 bytes"}},
        {"a failed read",
         {{.kind = COM_TRACE_ERROR, .total = 5, .step = COM_STEP_READ, .code = EIO}},
         {"read failed after 0 of 5 bytes: Input/output error (error 5)"}},
        {"retries and why",
         {{.kind = COM_TRACE_RETRY,
           .text = "CONNECT",
           .number = 2,
           .total = 3,
           .code = DEV_ACK_ERROR},
          {.kind = COM_TRACE_RETRY,
           .text = "MODEL_SIZE",
           .number = 3,
           .total = 3,
           .code = DEV_READ_ERROR},
          {.kind = COM_TRACE_RETRY,
           .text = "UPDATE_END",
           .number = 2,
           .total = 3,
           .code = DEV_ERROR}},
         {"retry 2 of 3  CONNECT  (after a wrong answer)",
          "retry 3 of 3  MODEL_SIZE  (after no whole answer)",
          "retry 2 of 3  UPDATE_END  (after a failed write)"}},
        {"the connect loop", {{.kind = COM_TRACE_CONNECT_TRY, .number = 2}}, {"connect try 2"}},
        {"a lock's name taken by something else",
         {{.kind = COM_TRACE_LOCK_SKIPPED,
           .text = "/run/lock/LCK..pts_4",
           .detail = "a FIFO",
           .code = EPERM}},
         {"lock /run/lock/LCK..pts_4: a FIFO, not a lock file, stands there and can't be removed "
          "(Operation not permitted); the port is held by flock and the exclusive flag alone"}},
        {"a command the TX doesn't know",
         {{.kind = COM_TRACE_COMMAND, .number = 0x7F}, Write({0xAA, 0x7F, 0x81, 0x55})},
         {"PC -> TX  AA 7F 81 55  command 7F"}},
        {"bytes outside any command",
         {Write({0x42}), Read({0x55})},
         {"PC -> TX  42", "TX -> PC  55"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceFile file;
        for (const Ev& e : c.events) e.SendTo(file.writer());
        file.Close();
        EXPECT_EQ(file.Texts(), c.expected);
    }
}

// A line is in the file as soon as it can be: what a run that hangs or is
// killed leaves behind.
TEST(TraceWriter, AnAnswerIsWrittenOnceItIsWhole) {
    TraceFile file;
    kConnect.SendTo(file.writer());
    Read({0xAA, 0x01}).SendTo(file.writer());
    EXPECT_EQ(file.Texts(), Lines{});
    Read({0xFF, 0x55}).SendTo(file.writer());
    EXPECT_EQ(file.Texts(), Lines{"TX -> PC  AA 01 FF 55  ack"});

    // A data reply's length is the caller's: its line waits for the next
    // event, or for the writer's end.
    kModelRead.SendTo(file.writer());
    Read({0xAA, 0x01, 0x00, 0xFF, 0x55}).SendTo(file.writer());
    EXPECT_EQ(file.Texts().size(), 1u);
    file.Close();
    EXPECT_EQ(file.Texts().back(), "TX -> PC  AA 01 00 FF 55  data reply");
}

// Milliseconds since the writer was made; an answer in pieces bears the time
// its first piece came.
TEST(TraceWriter, TheTimeColumn) {
    TraceFile file;
    std::this_thread::sleep_for(50ms);
    kModelRead.SendTo(file.writer());
    Read({0xAA}).SendTo(file.writer());
    std::this_thread::sleep_for(100ms);
    Read({0xFF, 0x55}).SendTo(file.writer());
    Ev{.kind = COM_TRACE_CLOSE}.SendTo(file.writer());
    const std::vector<long> times = file.Times();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[0], 50);
    EXPECT_GE(times[1] - times[0], 90);
}

std::string HexOf(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char digits[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, out.empty() ? "%02X" : " %02X", b);
        out += digits;
    }
    return out;
}

// A model data reply as the sim sends it: AA, the bytes, checksum, 55.
std::string DataReply(std::uint32_t from, std::uint32_t count) {
    std::vector<std::uint8_t> bytes = {0xAA};
    std::uint8_t sum = 0;
    for (std::uint32_t i = from; i < from + count; ++i) {
        bytes.push_back(SimModelByte(i));
        sum = static_cast<std::uint8_t>(sum + SimModelByte(i));
    }
    bytes.push_back(static_cast<std::uint8_t>(-sum));
    bytes.push_back(0x55);
    return "TX -> PC  " + HexOf(bytes) + "  data reply";
}

// What a user attaches to a report: a download with a wrong acknowledgement
// and a size request that goes unanswered once, each retried. Waits out one
// real read time-out.
TEST(TraceWriter, ADownloadWithRetries) {
    SimProcess sim(
        {"--model-size", "20", "--fault", "connect:1:bad-ack", "--fault", "model-size:1:silent"});
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    TraceFile file;
    XferJob job;
    job.m_nOperation = OP_MODEL_DOWNLOAD;
    job.m_pBuffer = buffer.data();
    job.m_strPort = sim.port();
    job.m_pTrace = &file.writer();
    ASSERT_EQ(XferRun(job).result, XFER_OK);

    const Lines expected = {
        "open " + sim.port() + " 57600 8N1",
        "purge",
        "PC -> TX  AA 01 FF 55  CONNECT",
        "TX -> PC  AA 01 FF 54  ack",
        "retry 2 of 3  CONNECT  (after a wrong answer)",
        "purge",
        "PC -> TX  AA 01 FF 55  CONNECT",
        "TX -> PC  AA 01 FF 55  ack",
        "purge",
        "PC -> TX  AA 10 F0 55  MODEL_SIZE",
        "time-out after 0 of 5 bytes",
        "retry 2 of 3  MODEL_SIZE  (after no whole answer)",
        "purge",
        "PC -> TX  AA 10 F0 55  MODEL_SIZE",
        "TX -> PC  AA 00 14 EC 55  size reply",
        "purge",
        "PC -> TX  AA 11 EF 55  MODEL_READ",
        DataReply(0, 16),
        "purge",
        "PC -> TX  AA 11 EF 55  MODEL_READ",
        DataReply(16, 4),
        "close",
    };
    // Everything is in the file before the run returns: the close came last.
    EXPECT_EQ(file.Texts(), expected);
    const std::vector<long> times = file.Times();
    ASSERT_EQ(times.size(), expected.size());
    EXPECT_GE(times[10] - times[9], 3000);  // the time-out after its request
}

}  // namespace
