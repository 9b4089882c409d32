// The doctor's Windows findings from recorded registry and SetupAPI data:
// what the Windows reader hands over, judged on any system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/portwords.h"
#include "doctor/doctor.h"
#include "doctor/machine.h"
#include "tests/doctor_support.h"

namespace {

// An FTDI adapter's port as SetupAPI lists it, with the driver's
// LatencyTimer value from the device's key.
DoctorWinDevice Ftdi(const std::string& port, std::uint32_t latency) {
    DoctorWinDevice device;
    device.hardwareId = "FTDIBUS\\COMPORT&VID_0403&PID_6001";
    device.name = "USB Serial Port (" + port + ")";
    device.portsClass = true;
    device.portName = port;
    device.latencyTimer = latency;
    return device;
}

// A CH340 plugged in without its driver: no class, no port, problem 28.
DoctorWinDevice Ch340WithoutDriver() {
    DoctorWinDevice device;
    device.hardwareId = "USB\\VID_1A86&PID_7523&REV_0264";
    device.name = "USB2.0-Serial";
    device.problem = DOCTOR_CM_PROB_FAILED_INSTALL;
    return device;
}

DoctorWinDevice Mouse() {
    DoctorWinDevice device;
    device.hardwareId = "HID\\VID_046D&PID_C077&REV_7200";
    device.name = "HID-compliant mouse";
    device.problem = 10;
    return device;
}

// The port list as the link reads it: an FTDI adapter's port as the Ports
// class describes it.
ComPortInfo Listed(const std::string& port) {
    ComPortInfo info;
    info.path = port;
    info.kind = COM_PORT_USB;
    info.vid = 0x0403;
    info.pid = 0x6001;
    info.friendlyName = "USB Serial Port (" + port + ")";
    info.hardwareId = "FTDIBUS\\COMPORT&VID_0403&PID_6001";
    return info;
}

const DoctorFinding* Find(const std::vector<DoctorFinding>& findings, const std::string& check,
                          const std::string& port) {
    for (const DoctorFinding& finding : findings)
        if (finding.check == check && finding.port == port) return &finding;
    return nullptr;
}

}  // namespace

// LatencyTimer 16 from the device's key: the finding with what it costs a
// full backup and where to change it; 1 ms is fine.
TEST(DoctorWindows, LatencyTimerFromTheRegistry) {
    FakeProbe probe;
    const std::vector<DoctorFinding> findings = DoctorExamineWindows(
        "", {Listed("COM3"), Listed("COM4")}, {Ftdi("COM3", 16), Ftdi("COM4", 1)}, probe.Prober());
    const DoctorFinding* slow = Find(findings, "latency", "COM3");
    ASSERT_NE(slow, nullptr) << FindingsText(findings);
    EXPECT_EQ(slow->level, DOCTOR_WARN);
    EXPECT_EQ(slow->detail,
              "the adapter holds received bytes up to 16 ms (its latency timer), which Windows "
              "keeps for every program: that adds about 66 s to a full backup");
    EXPECT_EQ(slow->fix,
              "Device Manager -> the port -> Port Settings -> Advanced -> Latency Timer: 1 ms");
    const DoctorFinding* fast = Find(findings, "latency", "COM4");
    ASSERT_NE(fast, nullptr) << FindingsText(findings);
    EXPECT_EQ(fast->level, DOCTOR_OK);
    EXPECT_EQ(probe.calls, 0);  // nothing opened without a port named
    EXPECT_EQ(DoctorStatus(findings, false), 1);
}

// A serial chip without a driver, whatever port was asked about; devices
// that aren't serial adapters are left alone.
TEST(DoctorWindows, SerialChipWithoutDriver) {
    for (const std::string port : {"", "COM3"}) {
        SCOPED_TRACE("port: " + port);
        FakeProbe probe;
        const std::vector<DoctorFinding> findings =
            DoctorExamineWindows(port, {Listed("COM3")},
                                 {Ftdi("COM3", 1), Ch340WithoutDriver(), Mouse()}, probe.Prober());
        int drivers = 0;
        for (const DoctorFinding& f : findings) drivers += f.check == "driver";
        EXPECT_EQ(drivers, 1) << FindingsText(findings);
        const DoctorFinding* driver = Find(findings, "driver", "USB2.0-Serial (USB 1a86:7523)");
        ASSERT_NE(driver, nullptr) << FindingsText(findings);
        EXPECT_EQ(driver->level, DOCTOR_FAIL);
        EXPECT_EQ(driver->detail,
                  "USB2.0-Serial (USB 1a86:7523) has no driver installed, so it has no COM port");
        EXPECT_EQ(driver->fix,
                  "install the adapter's driver (from its chip's maker), then replug it");
    }
}

// A named port: in the map or not, then the open test's findings.
TEST(DoctorWindows, NamedPort) {
    DoctorProbe held;
    held.openError = 5;  // ERROR_ACCESS_DENIED
    DoctorProbe gone;
    gone.openError = 2;  // ERROR_FILE_NOT_FOUND
    DoctorProbe slowChip;
    slowChip.rates = {{57600, 0, 57600}, {375000, 87, 0}};
    const struct {
        const char* name;
        std::string port;
        DoctorProbe probe;
        const char* check;
        DoctorLevel level;
        const char* detail;
        int status;
    } cases[] = {
        {"free", "com3", {}, "rate", DOCTOR_OK, "its driver makes 57600 and 375000 bit/s", 0},
        {"held", "COM3", held, "holder", DOCTOR_FAIL, "another program has it open", 2},
        {"gone since listed", "COM3", gone, "port", DOCTOR_FAIL, "not there", 2},
        {"rate refused", "COM3", slowChip, "rate", DOCTOR_FAIL,
         "this cable can't run the firmware update (375000 bit/s; its driver refuses it)", 2},
        {"not in the map, but there",
         "COM9",
         {},
         "port",
         DOCTOR_OK,
         "not in the system's port list",
         0},
        {"not in the map, and not there", "COM9", gone, "port", DOCTOR_FAIL, "not there", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProbe probe;
        probe.result = c.probe;
        std::vector<DoctorFinding> findings =
            DoctorExamineWindows(c.port, {Listed("COM3")}, {Ftdi("COM3", 1)}, probe.Prober());
        DoctorSort(&findings);
        const DoctorFinding* found = nullptr;
        for (const DoctorFinding& f : findings)
            if (f.check == c.check && f.level == c.level) found = &f;
        ASSERT_NE(found, nullptr) << FindingsText(findings);
        EXPECT_EQ(found->detail, c.detail);
        EXPECT_EQ(found->port, c.port);
        EXPECT_EQ(DoctorStatus(findings, true), c.status) << FindingsText(findings);
        EXPECT_EQ(probe.calls, 1);
    }
}

// Each listed port is described after its name as the port list describes
// it, never left empty: a USB adapter by its IDs and names, and a port the
// system knows nothing more of by its kind.
TEST(DoctorWindows, PortsAreDescribedAsThePortListDescribesThem) {
    ComPortInfo bare;
    bare.path = "COM1";
    for (const std::string port : {"", "COM3", "COM1"}) {
        SCOPED_TRACE("port: " + port);
        FakeProbe probe;
        const std::vector<DoctorFinding> findings =
            DoctorExamineWindows(port, {bare, Listed("COM3")}, {Ftdi("COM3", 1)}, probe.Prober());
        for (const ComPortInfo& info : {bare, Listed("COM3")}) {
            if (!port.empty() && port != info.path) continue;
            const DoctorFinding* found = Find(findings, "port", info.path);
            ASSERT_NE(found, nullptr) << FindingsText(findings);
            EXPECT_EQ(found->level, DOCTOR_OK);
            EXPECT_EQ(found->detail, PortDescription(info));
        }
    }
    EXPECT_EQ(PortDescription(Listed("COM3")),
              "USB 0403:6001  USB Serial Port (COM3)  hardware FTDIBUS\\COMPORT&VID_0403&PID_6001");
    EXPECT_EQ(PortDescription(bare), "other");
}
