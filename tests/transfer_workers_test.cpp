// The three workers end to end against pelmora-sim: what crosses the line
// (from the sim's trace), what lands in the buffer, the progress the window
// would see, the result, and the port closed afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "serial/serial.h"
#include "sim/model_data.h"
#include "support/line_rate.h"
#include "support/sim_process.h"
#include "transfer/transfer.h"

namespace {

using Lines = std::vector<std::string>;

// What the window would have seen.
struct Recorder : IXferProgress {
    std::vector<int> ranges;
    std::vector<int> positions;
    int position = 0;
    int closes = 0;
    std::function<void(int position)> onSetPos;

    void SetRange(int maximum) override { ranges.push_back(maximum); }
    int GetPos() override { return position; }
    void SetPos(int p) override {
        position = p;
        positions.push_back(p);
        if (onSetPos) onSetPos(p);
    }
    void PostClose() override { ++closes; }
};

// The port is free again: the worker closed it.
bool PortIsFree(const std::string& name) {
    COMPORT* port = ComOpen(name.c_str(), 57600, 8, COM_ONESTOPBIT, COM_NOPARITY);
    if (!port) return false;
    ComClose(port);
    return true;
}

std::size_t Count(const Lines& frames, const std::string& name) {
    return static_cast<std::size_t>(std::count(frames.begin(), frames.end(), name));
}

// Sets the cancel flag once the sim has received a frame of this name: the
// test stands where the user's hand would be, at a known point of the run.
std::thread CancelOnFrame(const SimProcess& sim, XferJob& job, std::string name) {
    return std::thread([&sim, &job, name] {
        sim.WaitTrace([&](const Lines& lines) {
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.rfind(name, 0) == 0 && (l.size() == name.size() || l[name.size()] == ' ');
            });
        });
        job.m_bCancel = true;
    });
}

class Transfer : public ::testing::Test {
protected:
    Transfer() : buffer_(XFER_BUFFER_SIZE, 0) {}

    void Prepare(std::int32_t op, const SimProcess& sim) {
        job_.m_nOperation = op;
        job_.m_nResult = XFER_OK;
        job_.m_pBuffer = buffer_.data();
        job_.m_strPort = sim.port();
        job_.m_pProgress = &progress_;
    }

    std::vector<std::uint8_t> buffer_;
    XferJob job_;
    Recorder progress_;
};

// ---- model data download ------------------------------------------------

TEST_F(Transfer, DownloadMovesEveryChunkIntoTheBuffer) {
    for (int size : {0, 16, 17, 35, 65535}) {
        SCOPED_TRACE(size);
        SimProcess sim({"--model-size", std::to_string(size)});
        progress_ = Recorder{};
        std::fill(buffer_.begin(), buffer_.end(), 0);
        Prepare(OP_MODEL_DOWNLOAD, sim);

        ASSERT_EQ(XferRun(job_).result, XFER_OK);
        EXPECT_EQ(job_.m_nDataSize, static_cast<std::uint32_t>(size));
        EXPECT_EQ(job_.m_pBuffer, buffer_.data() + size);
        EXPECT_EQ(progress_.closes, 1);
        // The range starts at 0..1 and becomes 0..size once the TX has told it.
        EXPECT_EQ(progress_.ranges, (std::vector<int>{1, size}));

        const std::size_t chunks = (size + MODEL_CHUNK - 1) / MODEL_CHUNK;
        const Lines frames = sim.Frames();
        EXPECT_EQ(Count(frames, "MODEL_READ"), chunks);
        EXPECT_EQ(frames.size(), chunks + 2);  // CONNECT, MODEL_SIZE, reads

        ASSERT_EQ(progress_.positions.size(), chunks + 1);  // the initial 0 first
        EXPECT_EQ(progress_.positions.back(), size);
        if (size == 35) {
            EXPECT_EQ(progress_.positions, (std::vector<int>{0, 16, 32, 35}));
        }

        bool same = true;
        for (int i = 0; i < size && same; ++i) same = buffer_[i] == SimModelByte(i);
        EXPECT_TRUE(same);
        EXPECT_EQ(buffer_[size], 0);  // nothing past the TX's data
        EXPECT_TRUE(PortIsFree(sim.port()));
    }
}

TEST_F(Transfer, DownloadFailuresEndTheRunAtOnce) {
    struct Case {
        const char* fault;
        std::size_t reads;  // MODEL_READ frames on the line
    } cases[] = {
        {"model-read:2:bad-sum", 2},    // the chunk isn't asked for again
        {"model-read:1:bad-start", 1},  // AA right behind the wrong byte doesn't help
        {"model-size:1+:bad-sum", 0},   // a wrong size reply ends it without retry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        SimProcess sim({"--model-size", "64", "--fault", c.fault});
        Prepare(OP_MODEL_DOWNLOAD, sim);
        EXPECT_EQ(XferRun(job_).result, XFER_COMM_ERROR);
        EXPECT_EQ(Count(sim.Frames(), "MODEL_READ"), c.reads);
        EXPECT_EQ(Count(sim.Frames(), "MODEL_SIZE"), 1u);
        EXPECT_TRUE(PortIsFree(sim.port()));
    }
}

// A TX that answers the connect and then falls silent: three read time-outs.
TEST_F(Transfer, DownloadFromATxSilentAfterTheConnect) {
    SimProcess sim({"--fault", "model-size:*:silent"});
    Prepare(OP_MODEL_DOWNLOAD, sim);
    EXPECT_EQ(XferRun(job_).result, XFER_COMM_ERROR);
    EXPECT_EQ(sim.Frames(), (Lines{"CONNECT", "MODEL_SIZE", "MODEL_SIZE", "MODEL_SIZE"}));
    EXPECT_TRUE(PortIsFree(sim.port()));
}

TEST_F(Transfer, MissingPortEndsWithPortErrorAndNothingSent) {
    for (std::int32_t op : {OP_MODEL_DOWNLOAD, OP_MODEL_UPLOAD, OP_FIRMWARE_UPDATE}) {
        job_.m_nOperation = op;
        job_.m_strPort = "/dev/pelmora-no-such-port";
        job_.m_pBuffer = buffer_.data();
        job_.m_pProgress = &progress_;
        progress_ = Recorder{};
        EXPECT_EQ(XferRun(job_).result, XFER_PORT_ERROR);
        EXPECT_EQ(progress_.closes, 1);
    }
}

// A run without a worker (no thread to be had, or an operation code that has
// none) is a failure with its reason, never the preset XFER_OK.
TEST_F(Transfer, ARunWithoutAWorkerFails) {
    SimProcess sim;
    struct Case {
        std::int32_t op;
        bool refuseThreads;
        int error;
    };
    for (const Case& c : {Case{OP_MODEL_DOWNLOAD, true, EAGAIN},
                          Case{OP_FIRMWARE_UPDATE, true, EAGAIN}, Case{7, false, EINVAL}}) {
        SCOPED_TRACE(c.op);
        Prepare(c.op, sim);
        progress_ = Recorder{};
        // The system out of threads (a process limit reached).
        const XferThreadStarter noThread = [](std::function<void()>, std::thread*) {
            return EAGAIN;
        };
        job_.m_pStartThread = c.refuseThreads ? noThread : nullptr;
        const std::int32_t result = XferRun(job_).result;
        job_.m_pStartThread = nullptr;
        EXPECT_EQ(result, XFER_COMM_ERROR);
        EXPECT_EQ(job_.m_nStartError, c.error);
        EXPECT_EQ(progress_.closes, 0);
    }
    EXPECT_TRUE(sim.Frames().empty());
}

// ---- model data upload --------------------------------------------------

TEST_F(Transfer, UploadSendsTheBufferInChunks) {
    for (int size : {0, 16, 17, 35, 65535}) {
        SCOPED_TRACE(size);
        const std::string saved = ::testing::TempDir() + "pelmora-upload.bin";
        std::remove(saved.c_str());
        SimProcess sim({"--model-size", std::to_string(size), "--save-upload", saved});
        progress_ = Recorder{};
        for (int i = 0; i < size; ++i) buffer_[i] = static_cast<std::uint8_t>(i * 13 + 5);
        Prepare(OP_MODEL_UPLOAD, sim);
        job_.m_nDataSize = static_cast<std::uint32_t>(size);

        ASSERT_EQ(XferRun(job_).result, XFER_OK);
        EXPECT_EQ(job_.m_pBuffer, buffer_.data() + size);
        const std::size_t chunks = (size + MODEL_CHUNK - 1) / MODEL_CHUNK;
        EXPECT_EQ(Count(sim.Frames(), "MODEL_WRITE"), chunks);
        EXPECT_EQ(progress_.ranges, (std::vector<int>{size, size}));
        EXPECT_EQ(progress_.positions.back(), size);
        if (size > 0) {
            sim.Stop();
            std::ifstream in(saved, std::ios::binary);
            std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), {});
            EXPECT_TRUE(
                std::equal(got.begin(), got.end(), buffer_.begin(), buffer_.begin() + size) &&
                got.size() == static_cast<std::size_t>(size));
        }
        std::remove(saved.c_str());
    }
}

TEST_F(Transfer, UploadFailures) {
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        std::int32_t result;
        std::size_t writes;
    } cases[] = {
        // The TX holds 99 bytes, the file 100: nothing is sent.
        {"size mismatch", {"--model-size", "99"}, XFER_SIZE_MISMATCH, 0},
        {"third chunk never acknowledged",
         {"--model-size", "100", "--fault", "model-write:3+:bad-ack"},
         XFER_COMM_ERROR,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim(c.simArgs);
        Prepare(OP_MODEL_UPLOAD, sim);
        job_.m_nDataSize = 100;
        EXPECT_EQ(XferRun(job_).result, c.result);
        EXPECT_EQ(Count(sim.Frames(), "MODEL_WRITE"), c.writes);
        EXPECT_TRUE(PortIsFree(sim.port()));
    }
}

// ---- firmware update ----------------------------------------------------

class Update : public Transfer {
protected:
    Update() { std::fill(buffer_.begin(), buffer_.begin() + IMAGE_PREPARED, 0xFF); }
    void Set(std::uint32_t address, std::uint8_t value) { buffer_[address - IMAGE_BASE] = value; }
    void PrepareUpdate(const SimProcess& sim) {
        Prepare(OP_FIRMWARE_UPDATE, sim);
        job_.m_nBlockCount = ImageCountBlocks(buffer_.data());
    }
};

const Lines kAnnouncement = {"CONNECT",       "UPDATE_HEADER", "UPDATE_SIZE",  "UPDATE_STEP_A",
                             "UPDATE_BLOCK",  "UPDATE_BLOCK",  "UPDATE_BLOCK", "UPDATE_BLOCK",
                             "UPDATE_BLOCK",  "UPDATE_BLOCK",  "UPDATE_BLOCK", "UPDATE_BLOCK",
                             "UPDATE_STEP_B", "UPDATE_STEP_C"};

Lines Plus(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Update, ImageWithoutDataBlocksSendsTheSequenceWithoutWrites) {
    SimProcess sim;
    PrepareUpdate(sim);
    ASSERT_EQ(job_.m_nBlockCount, 0u);
    EXPECT_EQ(XferRun(job_).result, XFER_OK);
    EXPECT_EQ(sim.Frames(), Plus(kAnnouncement, {"UPDATE_END"}));
    EXPECT_EQ(sim.Trace()[1], "UPDATE_HEADER AA02FFFFFFFFFFFF0455");
    EXPECT_EQ(sim.Trace()[2], "UPDATE_SIZE AA03000000FD55");
    EXPECT_TRUE(PortIsFree(sim.port()));
}

TEST_F(Update, OneByteAtTheHeaderAddress) {
    Set(0x8800, 0x42);
    SimProcess sim;
    PrepareUpdate(sim);
    ASSERT_EQ(job_.m_nBlockCount, 1u);
    EXPECT_EQ(XferRun(job_).result, XFER_OK);
    const Lines trace = sim.Trace();
    EXPECT_EQ(sim.Frames(), Plus(kAnnouncement, {"UPDATE_WRITE", "UPDATE_END"}));
    EXPECT_EQ(trace[1], "UPDATE_HEADER AA0242FFFFFFFFFFC155");
    EXPECT_EQ(trace[2], "UPDATE_SIZE AA030000807D55");
    EXPECT_EQ(trace[14].substr(0, 26), "UPDATE_WRITE AA0800880042F");
}

TEST_F(Update, BlocksAtBothEndsOfTheImage) {
    Set(0x8000, 0x01);
    Set(0x7FFFF, 0x02);
    SimProcess sim;
    PrepareUpdate(sim);
    EXPECT_EQ(XferRun(job_).result, XFER_OK);
    const Lines trace = sim.Trace();
    ASSERT_EQ(trace.size(), kAnnouncement.size() + 3);
    EXPECT_EQ(trace[14].substr(0, 23), "UPDATE_WRITE AA08008000");
    EXPECT_EQ(trace[15].substr(0, 23), "UPDATE_WRITE AA0807FF80");
    EXPECT_EQ(progress_.ranges.front(), 2);
    EXPECT_EQ(progress_.positions, (std::vector<int>{0, 1, 2}));
}

TEST_F(Update, FailuresStopTheSequence) {
    Set(0x8000, 0x01);
    Set(0x9000, 0x02);
    struct Case {
        const char* fault;
        Lines frames;
    } cases[] = {
        {"update-block@10:*:bad-ack",
         {"CONNECT", "UPDATE_HEADER", "UPDATE_SIZE", "UPDATE_STEP_A", "UPDATE_BLOCK",
          "UPDATE_BLOCK", "UPDATE_BLOCK", "UPDATE_BLOCK", "UPDATE_BLOCK"}},
        {"update-write:1+:bad-ack",
         Plus(kAnnouncement, {"UPDATE_WRITE", "UPDATE_WRITE", "UPDATE_WRITE"})},
        {"update-end:*:bad-ack", Plus(kAnnouncement, {"UPDATE_WRITE", "UPDATE_WRITE", "UPDATE_END",
                                                      "UPDATE_END", "UPDATE_END"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        SimProcess sim({"--fault", c.fault});
        PrepareUpdate(sim);
        EXPECT_EQ(XferRun(job_).result, XFER_COMM_ERROR);
        EXPECT_EQ(sim.Frames(), c.frames);
        EXPECT_TRUE(PortIsFree(sim.port()));
    }
}

// ---- cancel ----------------------------------------------------------------

// Runs a worker on this thread with the cancel flag already set, as when the
// user pressed Cancel while the connect exchange was under way.
std::int32_t RunPreCancelled(XferJob& job) {
    job.m_bCancel = true;
    XferRoutineFor(job.m_nOperation)(&job);
    return job.m_nResult;
}

TEST_F(Transfer, CancelIsSeenOnlyAfterAFailedConnect) {
    SimProcess sim({"--fault", "connect:*:bad-ack"});
    Prepare(OP_MODEL_DOWNLOAD, sim);
    EXPECT_EQ(RunPreCancelled(job_), XFER_CANCELLED);
    EXPECT_EQ(sim.Frames(), (Lines{"CONNECT", "CONNECT", "CONNECT"}));
    EXPECT_EQ(progress_.closes, 1);
    EXPECT_TRUE(PortIsFree(sim.port()));
}

TEST_F(Transfer, ASuccessfulConnectLeadsToTheFirstPollPoint) {
    struct Case {
        std::int32_t op;
        Lines frames;
    } cases[] = {
        // Download: the first poll follows the first request; its reply is left unread.
        {OP_MODEL_DOWNLOAD, {"CONNECT", "MODEL_SIZE", "MODEL_READ"}},
        // Upload: the first poll follows the first acknowledged chunk.
        {OP_MODEL_UPLOAD, {"CONNECT", "MODEL_SIZE", "MODEL_WRITE"}},
        // Update: the first poll follows the header.
        {OP_FIRMWARE_UPDATE, {"CONNECT", "UPDATE_HEADER"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        SimProcess sim({"--model-size", "40"});
        Prepare(c.op, sim);
        job_.m_nDataSize = 40;
        std::fill(buffer_.begin(), buffer_.begin() + IMAGE_PREPARED, 0xFF);
        job_.m_bCancel = false;
        EXPECT_EQ(RunPreCancelled(job_), XFER_CANCELLED);
        // The last request may still be on its way to the sim when the run ends.
        sim.WaitTrace([&](const Lines& l) { return l.size() >= c.frames.size(); }, 2000);
        EXPECT_EQ(sim.Frames(), c.frames);
        EXPECT_TRUE(PortIsFree(sim.port()));
    }
}

TEST_F(Transfer, DownloadCancelAfterAChunkEndsAfterTheNextRequest) {
    SimProcess sim({"--model-size", "64"});
    Prepare(OP_MODEL_DOWNLOAD, sim);
    progress_.onSetPos = [&](int position) {
        if (position == 16) job_.m_bCancel = true;
    };
    EXPECT_EQ(XferRun(job_).result, XFER_CANCELLED);
    sim.WaitTrace([](const Lines& l) { return l.size() >= 4; }, 2000);
    EXPECT_EQ(Count(sim.Frames(), "MODEL_READ"), 2u);
    EXPECT_EQ(progress_.positions.back(), 16);
}

TEST_F(Transfer, DownloadCancelDuringTheLastReplyStillSucceeds) {
    SimProcess sim({"--model-size", "16", "--fault", "model-read:1:pause=300"});
    Prepare(OP_MODEL_DOWNLOAD, sim);
    std::thread user = CancelOnFrame(sim, job_, "MODEL_READ");
    EXPECT_EQ(XferRun(job_).result, XFER_OK);
    user.join();
    EXPECT_EQ(job_.m_nDataSize, 16u);
}

TEST_F(Transfer, UploadCancelDuringTheLastChunkReportsCancelled) {
    SimProcess sim({"--model-size", "16", "--fault", "model-write:1:pause=300"});
    Prepare(OP_MODEL_UPLOAD, sim);
    job_.m_nDataSize = 16;
    std::thread user = CancelOnFrame(sim, job_, "MODEL_WRITE");
    EXPECT_EQ(XferRun(job_).result, XFER_CANCELLED);
    user.join();
    EXPECT_EQ(Count(sim.Frames(), "MODEL_WRITE"), 1u);
}

TEST_F(Update, CancelAtEachPollPoint) {
    Set(0x8000, 0x01);
    Set(0x8100, 0x02);
    struct Case {
        const char* during;  // frame under way when Cancel is pressed
        const char* fault;
        Lines frames;
        std::int32_t result;
    } cases[] = {
        {"UPDATE_SIZE",
         "update-size:1:pause=300",
         {"CONNECT", "UPDATE_HEADER", "UPDATE_SIZE"},
         XFER_CANCELLED},
        {"UPDATE_STEP_A",
         "update-step-a:1:pause=300",
         {"CONNECT", "UPDATE_HEADER", "UPDATE_SIZE", "UPDATE_STEP_A"},
         XFER_CANCELLED},
        {"UPDATE_BLOCK", "update-block@15:1:pause=300",
         Lines(kAnnouncement.begin(), kAnnouncement.begin() + 12), XFER_CANCELLED},
        {"UPDATE_STEP_B", "update-step-b:1:pause=300",
         Lines(kAnnouncement.begin(), kAnnouncement.begin() + 13), XFER_CANCELLED},
        // No poll between step C and the first block: that block still goes.
        {"UPDATE_STEP_C", "update-step-c:1:pause=300", Plus(kAnnouncement, {"UPDATE_WRITE"}),
         XFER_CANCELLED},
        // The last block is written, then the poll after it ends the run.
        {"UPDATE_WRITE", "update-write:2:pause=300",
         Plus(kAnnouncement, {"UPDATE_WRITE", "UPDATE_WRITE"}), XFER_CANCELLED},
        // Past the last poll: the end command decides.
        {"UPDATE_END", "update-end:1:pause=300",
         Plus(kAnnouncement, {"UPDATE_WRITE", "UPDATE_WRITE", "UPDATE_END"}), XFER_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.during);
        SimProcess sim({"--fault", c.fault});
        PrepareUpdate(sim);
        job_.m_bCancel = false;
        std::thread user;
        if (std::string(c.during) == "UPDATE_WRITE") {
            // The second write's frame is the one to wait for.
            user = std::thread([&] {
                sim.WaitTrace([](const Lines& l) {
                    return std::count_if(l.begin(), l.end(), [](const std::string& s) {
                               return s.rfind("UPDATE_WRITE ", 0) == 0;
                           }) == 2;
                });
                job_.m_bCancel = true;
            });
        } else if (std::string(c.during) == "UPDATE_BLOCK") {
            user = CancelOnFrame(sim, job_, "UPDATE_BLOCK AA050FEC55");
        } else {
            user = CancelOnFrame(sim, job_, c.during);
        }
        EXPECT_EQ(XferRun(job_).result, c.result);
        user.join();
        EXPECT_EQ(sim.Frames(), c.frames);
        EXPECT_TRUE(PortIsFree(sim.port()));
    }
}

// ---- line rates ---------------------------------------------------------

// Each operation's rate, read back from the line on the worker's thread while
// the worker holds the port. A pseudo-terminal carries bytes at any rate, so
// nothing else would notice the model data and firmware rates swapped.
TEST_F(Transfer, EachOperationSetsItsRate) {
    struct Case {
        const char* name;
        std::int32_t op;
        std::uint32_t rate;
    } cases[] = {
        {"download", OP_MODEL_DOWNLOAD, 57600},
        {"upload", OP_MODEL_UPLOAD, 57600},
        {"update", OP_FIRMWARE_UPDATE, 375000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim({"--model-size", "32"});
        // Our own descriptor of the line, opened before the worker claims the
        // port for itself; the settings it makes are the line's, seen by all.
        const int line = ::open(sim.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(line, 0) << std::strerror(errno);
        LineRate before;
        EXPECT_TRUE(ReadLineRate(line, &before));
        EXPECT_NE(before.output, c.rate) << "the line must start at another rate";

        // Position 0 comes from XferRun before the worker starts; every later
        // one from the worker with the port open.
        std::vector<LineRate> during;
        progress_ = Recorder{};
        progress_.onSetPos = [&](int position) {
            LineRate rate;
            if (position > 0 && ReadLineRate(line, &rate)) during.push_back(rate);
        };
        std::fill(buffer_.begin(), buffer_.begin() + IMAGE_PREPARED, 0xFF);
        buffer_[0] = 0x42;  // the update's one data block
        Prepare(c.op, sim);
        job_.m_nDataSize = 32;
        job_.m_nBlockCount = 1;
        EXPECT_EQ(XferRun(job_).result, XFER_OK);
        ::close(line);

        EXPECT_FALSE(during.empty());
        for (const LineRate& rate : during) {
            EXPECT_EQ(rate.output, c.rate);
            EXPECT_EQ(rate.input, c.rate);
        }
    }
}

}  // namespace
