// The POSIX serial link against a pseudo-terminal peer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial.h"
#include "serial/trace.h"
#include "tests/support/link_reason.h"
#include "tests/support/pty_peer.h"
#include "tests/support/trace_recorder.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct PortCloser {
    void operator()(COMPORT* p) const { ComClose(p); }
};
using Port = std::unique_ptr<COMPORT, PortCloser>;

Port Open(const std::string& name, std::uint32_t rate = 57600) {
    return Port(ComOpen(name.c_str(), rate, 8, COM_ONESTOPBIT, COM_NOPARITY));
}

double SecondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

std::vector<std::uint8_t> AllByteValues() {
    std::vector<std::uint8_t> v(256);
    std::iota(v.begin(), v.end(), std::uint8_t(0));
    return v;
}

class SerialLink : public ::testing::Test {
protected:
    void SetUp() override {
        port = Open(peer.slavePath());
        ASSERT_NE(port, nullptr) << LinkReason(peer.slavePath());
    }

    // Reads `count` bytes through the link; empty on failure.
    std::vector<std::uint8_t> Read(std::uint32_t count) {
        std::vector<std::uint8_t> buf(count);
        if (ComRead(port.get(), buf.data(), count) != 0) return {};
        return buf;
    }

    // Sends `bytes` in one piece and reads `first` of them, so the rest has
    // reached the link by the time the test goes on: taken in ahead by that
    // read, or still waiting in the driver.
    void ReadPartOf(const std::vector<std::uint8_t>& bytes, std::uint32_t first) {
        peer.Write(bytes);
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(Read(first), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + first))
            << LinkReason(peer.slavePath());
    }

    PtyPeer peer;
    Port port;
};

}  // namespace

TEST(SerialOpen, MissingPortFailsWithTheSystemsText) {
    // A bare name is looked up under /dev; a path is taken as it stands.
    for (const char* name : {"pelmora-no-such-port", "/dev/pelmora-no-such-port"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ComOpen(name, 57600, 8, COM_ONESTOPBIT, COM_NOPARITY), nullptr);
        EXPECT_NE(LinkReason(name).find("/dev/pelmora-no-such-port"), std::string::npos)
            << LinkReason(name);
        EXPECT_EQ(ComLastFailure().code, ENOENT);
    }
}

TEST(SerialOpen, RefusedSettingsLeaveThePortFree) {
    PtyPeer peer;
    struct Case {
        std::uint32_t rate;
        std::uint8_t byteSize, stopBits, parity;
    };
    for (Case c : {Case{57600, 4, 0, 0}, Case{57600, 9, 0, 0}, Case{57600, 8, 3, 0},
                   Case{57600, 8, 0, 5}, Case{0, 8, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << int(c.byteSize) << " "
                                        << int(c.stopBits) << " " << int(c.parity));
        EXPECT_EQ(ComOpen(peer.slavePath().c_str(), c.rate, c.byteSize, c.stopBits, c.parity),
                  nullptr);
        EXPECT_EQ(ComLastFailure().code, EINVAL);
    }
    EXPECT_NE(Open(peer.slavePath()), nullptr) << LinkReason(peer.slavePath());
}

TEST(SerialOpen, PortIsExclusiveUntilClosed) {
    PtyPeer peer;
    char dir[] = "/tmp/pelmora-serial-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/port";
    ASSERT_EQ(symlink(peer.slavePath().c_str(), link.c_str()), 0);

    Port first = Open(peer.slavePath());
    ASSERT_NE(first, nullptr) << LinkReason(peer.slavePath());
    const int fds = OpenDescriptors();
    for (const std::string& name : {peer.slavePath(), link}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Open(name), nullptr);
        EXPECT_FALSE(LinkReason(name).empty());
    }
    EXPECT_EQ(OpenDescriptors(), fds);  // the refused opens left nothing behind
    first.reset();
    EXPECT_NE(Open(link), nullptr) << LinkReason(link);

    unlink(link.c_str());
    rmdir(dir);
}

TEST(SerialOpen, FirmwareAndModelRatesAndOthersOpen) {
    PtyPeer peer;
    for (std::uint32_t rate : {57600u, 375000u, 9600u, 115200u, 1000000u}) {
        SCOPED_TRACE(rate);
        EXPECT_NE(Open(peer.slavePath(), rate), nullptr) << LinkReason(peer.slavePath(), rate);
    }
}

// The master reads the line's settings back: what ComOpen left behind.
TEST(SerialOpen, LineIsRawWithTheAskedFrame) {
    PtyPeer peer;
    struct Case {
        std::uint8_t byteSize, stopBits, parity;
        tcflag_t frame;
    };
    // A pseudo-terminal forces CS8 and clears PARENB whatever it is told, so
    // only the other frame bits can be seen here.
    const tcflag_t frameMask = CSTOPB | PARODD | CMSPAR;
    for (Case c : {Case{8, COM_ONESTOPBIT, COM_NOPARITY, CS8},
                   Case{7, COM_TWOSTOPBITS, COM_EVENPARITY, CS7 | CSTOPB | PARENB},
                   Case{5, COM_ONE5STOPBITS, COM_ODDPARITY, CS5 | CSTOPB | PARENB | PARODD},
                   Case{6, COM_ONESTOPBIT, COM_MARKPARITY, CS6 | PARENB | PARODD | CMSPAR},
                   Case{8, COM_ONESTOPBIT, COM_SPACEPARITY, CS8 | PARENB | CMSPAR}}) {
        SCOPED_TRACE(testing::Message()
                     << int(c.byteSize) << " " << int(c.stopBits) << " " << int(c.parity));
        // Start from a cooked line with flow control on, so each flag is really changed.
        termios cooked{};
        ASSERT_EQ(tcgetattr(peer.master(), &cooked), 0);
        cooked.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INPCK | ISTRIP;
        cooked.c_oflag |= OPOST | ONLCR;
        cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        cooked.c_cflag |= CRTSCTS;
        cooked.c_cflag &= ~tcflag_t(CLOCAL);
        cooked.c_cc[VMIN] = 1;
        ASSERT_EQ(tcsetattr(peer.master(), TCSANOW, &cooked), 0);

        Port port(ComOpen(peer.slavePath().c_str(), 57600, c.byteSize, c.stopBits, c.parity));
        ASSERT_NE(port, nullptr) << LinkReason(peer.slavePath());
        termios tio{};
        ASSERT_EQ(tcgetattr(peer.master(), &tio), 0);
        EXPECT_EQ(tio.c_cflag & frameMask, c.frame & frameMask);
        EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL | CRTSCTS), tcflag_t(CREAD | CLOCAL));
        EXPECT_EQ(
            tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | PARMRK),
            0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
    }
}

TEST_F(SerialLink, EveryByteValuePassesUnchangedBothWays) {
    // Towards the link first: an XOFF taken as flow control would stall the
    // write that follows.
    const std::vector<std::uint8_t> all = AllByteValues();
    peer.Write(all);
    EXPECT_EQ(Read(256), all);
    ASSERT_EQ(ComWrite(port.get(), all.data(), 256), 0) << LinkReason(peer.slavePath());
    EXPECT_EQ(peer.Read(256, 2000), all);
    // Nothing echoed back to the far end.
    EXPECT_TRUE(peer.Read(1, 100).empty());
}

TEST_F(SerialLink, ReadTakesOnlyWhatItAsksFor) {
    peer.Write({1, 2, 3, 4, 5});
    EXPECT_EQ(Read(2), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(Read(3), (std::vector<std::uint8_t>{3, 4, 5}));
}

TEST_F(SerialLink, ReadOfNothingSucceedsAtOnce) {
    const auto t0 = Clock::now();
    EXPECT_EQ(ComRead(port.get(), nullptr, 0), 0);
    EXPECT_EQ(ComWrite(port.get(), nullptr, 0), 0);
    EXPECT_LT(SecondsSince(t0), 0.1);
}

TEST_F(SerialLink, PurgeDiscardsWhatArrivedBefore) {
    peer.Write({0xAA, 0x01, 0xFF});
    std::this_thread::sleep_for(100ms);  // let the bytes reach the line's input queue
    ComPurge(port.get());
    peer.Write({0x55});
    EXPECT_EQ(Read(1), std::vector<std::uint8_t>{0x55});
}

TEST_F(SerialLink, SilentLineFailsAfterTheTotalTimeOut) {
    const auto t0 = Clock::now();
    std::uint8_t buf[4];
    EXPECT_EQ(ComRead(port.get(), buf, 4), -1);
    const double s = SecondsSince(t0);
    EXPECT_GT(s, 2.9);
    EXPECT_LT(s, 4.5);
    EXPECT_EQ(ComLastFailure().code, 0);
    EXPECT_NE(LinkReason(peer.slavePath()).find("timed out"), std::string::npos)
        << LinkReason(peer.slavePath());
}

TEST_F(SerialLink, PauseAfterTheFirstByteFailsAfterOneSecond) {
    std::thread sender([&] {
        peer.Write({1});
        std::this_thread::sleep_for(1600ms);
        peer.Write({2, 3, 4, 5});
    });
    const auto t0 = Clock::now();
    std::uint8_t buf[5];
    EXPECT_EQ(ComRead(port.get(), buf, 5), -1);
    const double s = SecondsSince(t0);
    sender.join();
    // About 1 s after the first byte, well before the 3.005 s total.
    EXPECT_GT(s, 0.9);
    EXPECT_LT(s, 2.5);
}

TEST_F(SerialLink, SlowSenderWithinTheTimeOutsSucceeds) {
    std::thread sender([&] {
        for (std::uint8_t b = 1; b <= 5; ++b) {
            if (b > 1) std::this_thread::sleep_for(600ms);
            peer.Write({b});
        }
    });
    EXPECT_EQ(Read(5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5})) << LinkReason(peer.slavePath());
    sender.join();
}

TEST_F(SerialLink, HangUpFailsReadsAtOnceWithoutSpinning) {
    std::thread far([&] {
        std::this_thread::sleep_for(200ms);
        peer.HangUp();
    });
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    std::uint8_t buf[5];
    EXPECT_EQ(ComRead(port.get(), buf, 5), -1);
    EXPECT_LT(SecondsSince(t0), 0.7);
    far.join();

    // Later calls fail at once too, and none of it burns the processor.
    const auto t1 = Clock::now();
    EXPECT_EQ(ComRead(port.get(), buf, 5), -1);
    EXPECT_EQ(ComWrite(port.get(), buf, 5), -1);
    EXPECT_LT(SecondsSince(t1), 0.2);
    EXPECT_LT(ThreadCpuSeconds() - cpu0, 0.1);
    EXPECT_FALSE(LinkReason(peer.slavePath()).empty());
}

TEST_F(SerialLink, PurgeDiscardsWhatAnEarlierReadTookInAhead) {
    // The late rest of an earlier reply must not pass for the next answer.
    ReadPartOf({0xAA, 0x01, 0xFF, 0x55, 0xAA}, 1);
    ComPurge(port.get());
    peer.Write({0x42, 0x43});
    EXPECT_EQ(Read(2), (std::vector<std::uint8_t>{0x42, 0x43})) << LinkReason(peer.slavePath());
}

TEST_F(SerialLink, BytesBeyondARequestComeFirstAndInOrder) {
    TraceRecorder trace;
    ScopedTrace installed(&trace);
    ReadPartOf({1, 2, 3, 4}, 1);
    EXPECT_EQ(Read(2), (std::vector<std::uint8_t>{2, 3}));
    // One byte still held, the rest still to come from the line.
    std::thread sender([&] {
        std::this_thread::sleep_for(200ms);
        peer.Write({5, 6});
        std::this_thread::sleep_for(200ms);
        peer.Write({7});
    });
    EXPECT_EQ(Read(4), (std::vector<std::uint8_t>{4, 5, 6, 7})) << LinkReason(peer.slavePath());
    sender.join();
    // Each read is traced with exactly what its caller got.
    EXPECT_EQ(trace.Lines(),
              (std::vector<std::string>{"read 01", "read 02 03", "read 04 05 06 07"}));
}

TEST_F(SerialLink, ABurstLongerThanAnyReadPassesWholeAndInOrder) {
    std::vector<std::uint8_t> burst(20000);
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = std::uint8_t(i * 7 % 251);
    std::thread sender([&] { peer.Write(burst); });
    // Pieces smaller and larger than whatever the link keeps ahead.
    const std::uint32_t pieces[] = {1, 2, 13, 4095, 1, 4097, 8192, 64};
    std::vector<std::uint8_t> got;
    for (std::size_t i = 0; got.size() < burst.size(); ++i) {
        const std::uint32_t want = std::min<std::uint32_t>(
            pieces[i % std::size(pieces)], std::uint32_t(burst.size() - got.size()));
        const std::vector<std::uint8_t> piece = Read(want);
        ASSERT_EQ(piece.size(), want)
            << "after " << got.size() << " bytes: " << LinkReason(peer.slavePath());
        got.insert(got.end(), piece.begin(), piece.end());
    }
    sender.join();
    EXPECT_EQ(got, burst);
}

// What a read took in before the far end hung up arrived before it and is
// still served; once the link has found the line gone, nothing more is.
TEST_F(SerialLink, BytesTakenInBeforeAHangUpLastUntilTheLossIsFound) {
    ReadPartOf({1, 2, 3}, 1);
    peer.HangUp();
    EXPECT_EQ(Read(1), std::vector<std::uint8_t>{2});
    EXPECT_TRUE(ComLineLost(port.get()));
    const auto t0 = Clock::now();
    std::uint8_t byte = 0;
    EXPECT_EQ(ComRead(port.get(), &byte, 1), -1);
    EXPECT_LT(SecondsSince(t0), 0.2);
    EXPECT_EQ(ComLastFailure().kind, COM_HUNG_UP);
}

namespace {

// A read that finds two bytes already taken in (02 03) and needs more from
// the line, which sends one byte at each of `arrivals` (ms after the read
// began). Its time-outs count from the read's start, as if the two bytes had
// waited in the driver.
struct MixedRead {
    const char* name;
    std::uint32_t count;
    std::vector<int> arrivals;
    double minSeconds, maxSeconds;
    std::string traced;  // the trace's line for the read
};

void PrintTo(const MixedRead& c, std::ostream* os) {
    *os << c.name;
}

const MixedRead kMixedReads[] = {
    // The buffered bytes are the first: the next must come within 1 s of
    // the start, not within the 3.004 s total.
    {"SilentLineFailsOneSecondAfterTheStart", 4, {}, 0.9, 2.0, "timeout read 2/4 02 03"},
    {"BytesWithinTheIntervalSucceed", 5, {600, 1200, 1800}, 1.7, 2.7, "read 02 03 04 05 06"},
    // Each gap is allowed, but the 3.008 s total from the start is not
    // restarted when the buffer runs out or a byte comes.
    {"TotalCountsFromTheStart",
     8,
     {800, 1600, 2400, 3200, 4000, 4800},
     2.9,
     3.5,
     "timeout read 5/8 02 03 04 05 06"},
};

class SerialLinkMixedRead : public SerialLink, public ::testing::WithParamInterface<MixedRead> {};

}  // namespace

TEST_P(SerialLinkMixedRead, KeepsTheTimeOutsOfItsCall) {
    const MixedRead& c = GetParam();
    ReadPartOf({1, 2, 3}, 1);
    TraceRecorder trace;
    ScopedTrace installed(&trace);
    const auto t0 = Clock::now();
    std::thread sender([&] {
        std::uint8_t next = 4;
        for (int ms : c.arrivals) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(ms));
            peer.Write({next++});
        }
    });
    std::vector<std::uint8_t> buf(c.count);
    const int status = ComRead(port.get(), buf.data(), c.count);
    const double s = SecondsSince(t0);
    sender.join();
    const bool succeeds = c.traced.rfind("read ", 0) == 0;
    EXPECT_EQ(status, succeeds ? 0 : -1) << LinkReason(peer.slavePath());
    EXPECT_GT(s, c.minSeconds);
    EXPECT_LT(s, c.maxSeconds);
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{c.traced});
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, SerialLinkMixedRead, ::testing::ValuesIn(kMixedReads),
                         [](const ::testing::TestParamInfo<MixedRead>& info) {
                             return std::string(info.param.name);
                         });
