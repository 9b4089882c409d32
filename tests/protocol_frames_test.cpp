// The protocol against a scripted line: the test plays the TX on the master
// side of a pseudo-terminal, so every frame is checked byte for byte and every
// answer is exactly the one the case needs.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <iterator>
#include <vector>

#include "protocol/protocol.h"
#include "support/pty_peer.h"
#include "tests/support/link_reason.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kAck(std::begin(DEV_ACK), std::end(DEV_ACK));

class ProtocolLine : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = ComOpen(peer_.slavePath().c_str(), 57600, 8, COM_ONESTOPBIT, COM_NOPARITY);
        ASSERT_NE(port_, nullptr) << LinkReason(peer_.slavePath());
    }
    void TearDown() override {
        if (port_) ComClose(port_);
    }
    // Reads one frame of the expected length from the line.
    Bytes Frame(std::size_t length) { return peer_.Read(length, 2000); }

    PtyPeer peer_;
    COMPORT* port_ = nullptr;
};

struct FrameCase {
    const char* name;
    std::function<int(COMPORT*)> call;
    Bytes frame;
};

TEST_F(ProtocolLine, EachCommandSendsItsFrameAndTakesTheAck) {
    const std::uint8_t header[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    std::uint8_t block[128];
    for (int i = 0; i < 128; ++i) block[i] = static_cast<std::uint8_t>(i);
    const std::uint8_t model[3] = {0x01, 0x02, 0x03};

    Bytes write = {0xAA, 0x08, 0x07, 0xFF, 0x80};
    auto sum = static_cast<std::uint8_t>(0x08 + 0x07 + 0xFF + 0x80);
    for (int i = 0; i < 128; ++i) {
        write.push_back(block[i]);
        sum = static_cast<std::uint8_t>(sum + block[i]);
    }
    write.push_back(static_cast<std::uint8_t>(-sum));
    write.push_back(0x55);

    const FrameCase cases[] = {
        {"connect", DevConnect, {0xAA, 0x01, 0xFF, 0x55}},
        {"header",
         [&](COMPORT* p) { return DevUpdateHeader(p, header); },
         {0xAA, 0x02, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0xAE, 0x55}},
        {"size 384",
         [](COMPORT* p) { return DevUpdateSize(p, 384); },
         {0xAA, 0x03, 0x00, 0x01, 0x80, 0x7C, 0x55}},
        // Only the low 24 bits of the count travel.
        {"size 2^24 + 384",
         [](COMPORT* p) { return DevUpdateSize(p, (1u << 24) + 384); },
         {0xAA, 0x03, 0x00, 0x01, 0x80, 0x7C, 0x55}},
        {"step A", DevUpdateStepA, {0xAA, 0x04, 0xFC, 0x55}},
        {"step B", DevUpdateStepB, {0xAA, 0x06, 0xFA, 0x55}},
        {"step C", DevUpdateStepC, {0xAA, 0x07, 0xF9, 0x55}},
        {"end", DevUpdateEnd, {0xAA, 0x09, 0xF7, 0x55}},
        {"write 0x7FF80", [&](COMPORT* p) { return DevUpdateWrite(p, 0x0107FF80, block); }, write},
        {"model write 0",
         [](COMPORT* p) { return DevModelWrite(p, nullptr, 0); },
         {0xAA, 0x12, 0xEE, 0x55}},
        {"model write 3",
         [&](COMPORT* p) { return DevModelWrite(p, model, 3); },
         {0xAA, 0x12, 0x01, 0x02, 0x03, 0xE8, 0x55}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = std::async(std::launch::async, c.call, port_);
        EXPECT_EQ(Frame(c.frame.size()), c.frame);
        peer_.Write(kAck);
        EXPECT_EQ(result.get(), DEV_OK);
    }
}

TEST_F(ProtocolLine, UpdateBlocksSendsEightNumberedFrames) {
    auto result = std::async(std::launch::async, DevUpdateBlocks, port_);
    for (std::uint8_t n = 8; n <= 15; ++n) {
        const Bytes expected = {0xAA, 0x05, n, static_cast<std::uint8_t>(0xFB - n), 0x55};
        EXPECT_EQ(Frame(5), expected) << "block " << int(n);
        peer_.Write(kAck);
    }
    EXPECT_EQ(result.get(), DEV_OK);
}

TEST_F(ProtocolLine, AWrongAckIsRetriedWithTheSameFrameAndTheThirdFailureNamesTheStatus) {
    // Two wrong answers, then the right one: success on the third attempt.
    auto ok = std::async(std::launch::async, DevConnect, port_);
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(Frame(4), kAck);
        peer_.Write(attempt < 2 ? Bytes{0xAA, 0x01, 0xFF, 0x54} : kAck);
    }
    EXPECT_EQ(ok.get(), DEV_OK);

    // Three wrong answers: a wrong acknowledgement, and nothing more is sent.
    auto bad = std::async(std::launch::async, DevConnect, port_);
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(Frame(4), kAck);
        peer_.Write({0xAA, 0x01, 0xFF, 0x54});
    }
    EXPECT_EQ(bad.get(), DEV_ACK_ERROR);
    EXPECT_TRUE(peer_.Read(1, 100).empty());
}

TEST_F(ProtocolLine, ModelSizeTakesTheReplyWithoutRetryOnceFiveBytesAreIn) {
    struct Case {
        Bytes reply;
        int status;
        std::uint16_t size;
    } cases[] = {
        {{0xAA, 0x12, 0x34, 0xBA, 0x55}, DEV_OK, 0x1234},
        // The size is stored before the checksum is tested.
        {{0xAA, 0x12, 0x34, 0xBB, 0x55}, DEV_ERROR, 0x1234},
        {{0xAB, 0x12, 0x34, 0xBA, 0x55}, DEV_ERROR, 0},
        {{0xAA, 0x12, 0x34, 0xBA, 0x54}, DEV_ERROR, 0x1234},
        {{0xAA, 0x00, 0x00, 0x00, 0x55}, DEV_OK, 0},
    };
    for (const Case& c : cases) {
        std::uint16_t size = 0;
        auto result = std::async(std::launch::async, DevModelSize, port_, &size);
        EXPECT_EQ(Frame(4), (Bytes{0xAA, 0x10, 0xF0, 0x55}));
        peer_.Write(c.reply);
        EXPECT_EQ(result.get(), c.status);
        EXPECT_EQ(size, c.size);
        // A single request, whatever the reply.
        EXPECT_TRUE(peer_.Read(1, 100).empty());
    }
}

TEST_F(ProtocolLine, DataReplyReaders) {
    // Start byte: anything but AA fails, even with AA right behind it.
    peer_.Write({0xA5, 0xAA});
    EXPECT_EQ(DevReplyStart(port_), DEV_READ_ERROR);
    ComPurge(port_);
    peer_.Write({0xAA});
    EXPECT_EQ(DevReplyStart(port_), DEV_OK);

    // Data 01 02 03 add up to 06; the checksum that goes with them is FA.
    std::uint8_t data[3] = {};
    peer_.Write({0x01, 0x02, 0x03, 0xFA, 0x55});
    EXPECT_EQ(DevReplyData(port_, data, 3), DEV_OK);
    EXPECT_EQ(data[2], 0x03);
    EXPECT_EQ(DevReplyEnd(port_, 0x06), DEV_OK);

    struct Case {
        std::uint8_t sum;
        Bytes end;
        int status;
    } ends[] = {
        {0x00, {0x00, 0x55}, DEV_OK},  // no data bytes at all
        {0x06, {0xFB, 0x55}, DEV_READ_ERROR},
        {0x06, {0xFA, 0x54}, DEV_READ_ERROR},
    };
    for (const Case& c : ends) {
        peer_.Write(c.end);
        EXPECT_EQ(DevReplyEnd(port_, c.sum), c.status);
    }
}

TEST_F(ProtocolLine, ModelReadPurgesThenSendsTheRequestOnce) {
    peer_.Write({0x01, 0x02});  // stale bytes from an earlier answer
    // Give the bytes time to reach the port's input queue before the purge.
    EXPECT_TRUE(peer_.Read(1, 50).empty());
    EXPECT_EQ(DevModelRead(port_), DEV_OK);
    EXPECT_EQ(Frame(4), (Bytes{0xAA, 0x11, 0xEF, 0x55}));
    peer_.Write({0xAA});
    EXPECT_EQ(DevReplyStart(port_), DEV_OK);
}

TEST_F(ProtocolLine, BuildFrameAndChecksum) {
    std::uint8_t frame[FRAME_MAX];
    const std::uint8_t payload[3] = {0x00, 0x01, 0x80};
    ASSERT_EQ(DevBuildFrame(frame, CMD_UPDATE_SIZE, payload, 3), 7u);
    EXPECT_EQ(Bytes(frame, frame + 7), (Bytes{0xAA, 0x03, 0x00, 0x01, 0x80, 0x7C, 0x55}));
    EXPECT_EQ(DevCheckAck(kAck.data()), DEV_OK);
    const std::uint8_t wrong[4][4] = {{0xAB, 0x01, 0xFF, 0x55},
                                      {0xAA, 0x02, 0xFF, 0x55},
                                      {0xAA, 0x01, 0xFE, 0x55},
                                      {0xAA, 0x01, 0xFF, 0x54}};
    for (const auto& w : wrong) EXPECT_EQ(DevCheckAck(w), DEV_ERROR);
}

// A silent TX costs three full read time-outs before the status comes back.
TEST_F(ProtocolLine, SilentTxGivesReadFailureAfterThreeAttempts) {
    EXPECT_EQ(DevConnect(port_), DEV_READ_ERROR);
    EXPECT_EQ(Frame(12),
              (Bytes{0xAA, 0x01, 0xFF, 0x55, 0xAA, 0x01, 0xFF, 0x55, 0xAA, 0x01, 0xFF, 0x55}));
}

TEST_F(ProtocolLine, SilentTxGivesModelSizeReadFailureAfterThreeRequests) {
    std::uint16_t size = 0;
    EXPECT_EQ(DevModelSize(port_, &size), DEV_READ_ERROR);
    EXPECT_EQ(Frame(12).size(), 12u);
}

}  // namespace
