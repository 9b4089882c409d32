// What the link tells the calling thread's trace, against a pseudo-terminal
// peer: each step of an exchange, the bytes that came before a failure, how
// an open went, and that a sink hears only its own thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial.h"
#include "serial/trace.h"
#include "tests/support/link_reason.h"
#include "tests/support/pty_peer.h"
#include "tests/support/trace_recorder.h"

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

COMPORT* Open(const std::string& name) {
    return ComOpen(name.c_str(), 57600, 8, COM_ONESTOPBIT, COM_NOPARITY);
}

TEST(SerialTrace, AnExchangeStepByStep) {
    PtyPeer peer;
    TraceRecorder trace;
    ScopedTrace installed(&trace);

    COMPORT* port = Open(peer.slavePath());
    ASSERT_NE(port, nullptr) << LinkReason(peer.slavePath());
    ComPurge(port);
    const std::uint8_t frame[] = {0xAA, 0x10, 0xF0, 0x55};
    ASSERT_EQ(ComWrite(port, frame, sizeof frame), 0);
    peer.Write({0xAA, 0x00, 0x40, 0xC0, 0x55});
    std::uint8_t reply[5];
    ASSERT_EQ(ComRead(port, reply, 2), 0);
    ASSERT_EQ(ComRead(port, reply + 2, 3), 0);
    ComClose(port);

    EXPECT_EQ(trace.Lines(), (Lines{"open " + peer.slavePath() + " 57600 8N1", "purge",
                                    "write AA 10 F0 55", "read AA 00", "read 40 C0 55", "close"}));
}

// A failed read shows the bytes that did arrive, which the caller never sees.
TEST(SerialTrace, AFailedReadShowsTheBytesThatCame) {
    struct Case {
        const char* name;
        std::function<void(PtyPeer&)> farEnd;
        std::string expected;
    } cases[] = {
        // Two bytes, then more than the 1 s allowed between bytes.
        {"pause",
         [](PtyPeer& peer) {
             peer.Write({0xAA, 0x01});
         },
         "timeout read 2/4 AA 01"},
        {"hang-up",
         [](PtyPeer& peer) {
             peer.Write({0xAA});
             std::this_thread::sleep_for(100ms);
             peer.HangUp();
         },
         "hangup read 1/4 AA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPeer peer;
        COMPORT* port = Open(peer.slavePath());
        ASSERT_NE(port, nullptr) << LinkReason(peer.slavePath());
        TraceRecorder trace;
        ScopedTrace installed(&trace);
        std::thread far([&] { c.farEnd(peer); });
        std::uint8_t reply[4];
        EXPECT_EQ(ComRead(port, reply, sizeof reply), -1);
        far.join();
        ComSetTrace(nullptr);
        ComClose(port);
        EXPECT_EQ(trace.Lines(), Lines{c.expected});
    }
}

TEST(SerialTrace, AnOpenTellsTheDeviceAndItsFrameOrWhyNot) {
    PtyPeer peer;
    struct Case {
        std::string name;
        std::uint8_t byteSize, stopBits, parity;
        std::string expected;
    } cases[] = {
        {peer.slavePath(), 8, COM_ONESTOPBIT, COM_NOPARITY,
         "open " + peer.slavePath() + " 57600 8N1"},
        {peer.slavePath(), 7, COM_TWOSTOPBITS, COM_EVENPARITY,
         "open " + peer.slavePath() + " 57600 7E2"},
        {peer.slavePath(), 5, COM_ONE5STOPBITS, COM_ODDPARITY,
         "open " + peer.slavePath() + " 57600 5O1.5"},
        {peer.slavePath(), 6, COM_ONESTOPBIT, COM_MARKPARITY,
         "open " + peer.slavePath() + " 57600 6M1"},
        {peer.slavePath(), 8, COM_ONESTOPBIT, COM_SPACEPARITY,
         "open " + peer.slavePath() + " 57600 8S1"},
        // A bare name is the device ComOpen looked for.
        {"pelmora-no-such-port", 8, COM_ONESTOPBIT, COM_NOPARITY,
         "open-failed /dev/pelmora-no-such-port 57600 8N1 step=" + std::to_string(COM_STEP_OPEN) +
             " code=" + std::to_string(ENOENT)},
        {peer.slavePath(), 9, COM_ONESTOPBIT, COM_NOPARITY,
         "open-failed " + peer.slavePath() + " 57600 9N1 step=" +
             std::to_string(COM_STEP_SETTINGS) + " code=" + std::to_string(EINVAL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TraceRecorder trace;
        ScopedTrace installed(&trace);
        COMPORT* port = ComOpen(c.name.c_str(), 57600, c.byteSize, c.stopBits, c.parity);
        ComSetTrace(nullptr);
        if (port) ComClose(port);
        EXPECT_EQ(trace.Lines(), Lines{c.expected});
    }
}

// The sink belongs to the thread that installed it: a transfer on another
// thread (a window's worker beside a traced one) goes unheard, and a removed
// sink hears nothing more.
TEST(SerialTrace, ASinkHearsOnlyItsOwnThreadWhileInstalled) {
    PtyPeer peer;
    TraceRecorder trace;
    ComSetTrace(&trace);
    const std::uint8_t byte = 0x42;
    auto exchange = [&] {
        COMPORT* port = Open(peer.slavePath());
        ASSERT_NE(port, nullptr) << LinkReason(peer.slavePath());
        ComPurge(port);
        EXPECT_EQ(ComWrite(port, &byte, 1), 0);
        ComClose(port);
    };
    // The link still moves the byte each time. Each is taken off the line
    // before the next open, whose purge could otherwise discard it.
    std::thread other(exchange);
    other.join();
    EXPECT_EQ(peer.Read(1, 2000), std::vector<std::uint8_t>{byte});
    EXPECT_EQ(ComGetTrace(), &trace);
    ComSetTrace(nullptr);
    exchange();
    EXPECT_EQ(peer.Read(1, 2000), std::vector<std::uint8_t>{byte});
    EXPECT_EQ(trace.Lines(), Lines{});
}

}  // namespace
