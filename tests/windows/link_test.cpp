// The Win32 link against pelmora-sim on the COM port Wine maps: the settings
// the driver ends up with, exclusive opens, a read that the driver's
// time-outs end, and the trace of an exchange.
#include <windows.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "serial/testing_win32.h"
#include "serial/trace.h"
#include "tests/support/link_reason.h"
#include "tests/support/trace_recorder.h"
#include "tests/windows/wine_env.h"

namespace {

struct Closer {
    void operator()(COMPORT* port) const { ComClose(port); }
};
using Port = std::unique_ptr<COMPORT, Closer>;

Port Open(const std::string& name, std::uint32_t rate = 57600) {
    return Port(ComOpen(name.c_str(), rate, 8, COM_ONESTOPBIT, COM_NOPARITY));
}

constexpr std::array<std::uint8_t, 4> kConnect = {0xAA, 0x01, 0xFF, 0x55};

}  // namespace

// Both rates the transfers use. The rate is not asserted, as Wine on a
// pseudo-terminal reports whatever it could map the request to; nor are DTR,
// RTS and the XON limit under Wine, which reports fixed values for them.
TEST(WinLink, OpenSetsRawLineAndTimeouts) {
    WINE_TEST_ENV(name, "PELMORA_TEST_PORT");
    for (std::uint32_t rate : {57600u, 375000u}) {
        SCOPED_TRACE(rate);
        Port port = Open(name, rate);
        ASSERT_TRUE(port) << LinkReason(name, rate);
        DCB dcb{};
        COMMTIMEOUTS t{};
        ASSERT_TRUE(ComWin32Settings(port.get(), &dcb, &t));
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        EXPECT_FALSE(dcb.fParity);
        EXPECT_FALSE(dcb.fOutxCtsFlow);
        EXPECT_FALSE(dcb.fOutxDsrFlow);
        EXPECT_FALSE(dcb.fDsrSensitivity);
        EXPECT_FALSE(dcb.fOutX);
        EXPECT_FALSE(dcb.fInX);
        if (!RunningUnderWine()) {
            EXPECT_EQ(dcb.XonLim, 0);
            EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_DISABLE);
            EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_DISABLE);
        }
        EXPECT_EQ(t.ReadIntervalTimeout, 1000u);
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 1u);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, 3000u);
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 1000u);
        EXPECT_EQ(t.WriteTotalTimeoutConstant, 1u);
    }
}

TEST(WinLink, MissingPortFailsWithSystemError) {
    for (const char* name : {"COM97", "COM200", "NOSUCHPORT"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ComOpen(name, 57600, 8, COM_ONESTOPBIT, COM_NOPARITY), nullptr);
        EXPECT_NE(ComLastFailure().code, 0);
        EXPECT_NE(LinkReason(name), "");
    }
}

// The handle is exclusive; a refused open leaves nothing behind, and closing
// the holder frees the port for the next open.
TEST(WinLink, SecondOpenFailsUntilFirstCloses) {
    if (RunningUnderWine()) GTEST_SKIP() << "Wine doesn't hold a device handle exclusively";
    WINE_TEST_ENV(name, "PELMORA_TEST_PORT");
    Port first = Open(name);
    ASSERT_TRUE(first) << LinkReason(name);
    EXPECT_FALSE(Open(name));
    EXPECT_NE(ComLastFailure().code, 0);
    first.reset();
    EXPECT_TRUE(Open(name)) << LinkReason(name);
}

// The sim echoes the connect frame. A purged answer is gone for good, and
// the read that waits for it ends by the total time-out (3000 + 4 ms), which
// Windows reports as a successful short read: the link must call it a failure.
TEST(WinLink, ExchangeThenPurgedAnswerTimesOut) {
    WINE_TEST_ENV(name, "PELMORA_TEST_PORT");
    Port port = Open(name);
    ASSERT_TRUE(port) << LinkReason(name);

    std::array<std::uint8_t, 4> got{};
    ASSERT_EQ(ComWrite(port.get(), kConnect.data(), 4), 0) << LinkReason(name);
    ASSERT_EQ(ComRead(port.get(), got.data(), 4), 0) << LinkReason(name);
    EXPECT_EQ(got, kConnect);

    ASSERT_EQ(ComWrite(port.get(), kConnect.data(), 4), 0) << LinkReason(name);
    Sleep(500);
    ComPurge(port.get());
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(ComRead(port.get(), got.data(), 4), -1);
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_EQ(ComLastFailure().code, 0) << LinkReason(name);
    EXPECT_GE(elapsed, 2900u);
    EXPECT_LT(elapsed, 4500u);

    // The port stays usable after the failed read.
    ASSERT_EQ(ComWrite(port.get(), kConnect.data(), 4), 0) << LinkReason(name);
    EXPECT_EQ(ComRead(port.get(), got.data(), 4), 0) << LinkReason(name);
}

// The trace of an exchange on Win32, and of a read the driver's time-outs cut
// short: the bytes that did come are in the trace though the caller gets a
// failure. The sim answers the connect frame with its four bytes; a read of
// five ends by the 1 s between bytes.
TEST(WinLink, TraceShowsTheExchangeAndAShortRead) {
    WINE_TEST_ENV(name, "PELMORA_TEST_PORT");
    TraceRecorder trace;
    ComSetTrace(&trace);
    COMPORT* port = ComOpen(name.c_str(), 57600, 8, COM_ONESTOPBIT, COM_NOPARITY);
    if (!port) ComSetTrace(nullptr);
    ASSERT_NE(port, nullptr) << LinkReason(name);
    std::array<std::uint8_t, 5> got{};
    ComPurge(port);
    EXPECT_EQ(ComWrite(port, kConnect.data(), 4), 0) << LinkReason(name);
    EXPECT_EQ(ComRead(port, got.data(), 4), 0) << LinkReason(name);
    EXPECT_EQ(ComWrite(port, kConnect.data(), 4), 0) << LinkReason(name);
    EXPECT_EQ(ComRead(port, got.data(), 5), -1);
    ComClose(port);
    ComSetTrace(nullptr);

    EXPECT_EQ(trace.Lines(),
              (std::vector<std::string>{"open " + name + " 57600 8N1", "purge", "write AA 01 FF 55",
                                        "read AA 01 FF 55", "write AA 01 FF 55",
                                        "timeout read 4/5 AA 01 FF 55", "close"}));
}
