// The doctor's Windows reader on a real registry: an FTDI port's
// LatencyTimer read from a device key as SetupAPI would open it (a key of
// the test's own under HKCU), and the finding it makes. Needs no sim.
#include "doctor/doctor.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "doctor/machine.h"
#include "doctor/testing_win32.h"
#include "serial/testing_win32.h"

namespace {

constexpr char kKey[] = "Software\\pelmora-tests\\doctor-device";

// The test's device key, made afresh and removed when the object goes.
class DeviceKey {
public:
    DeviceKey() {
        RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                            nullptr) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~DeviceKey() {
        if (key_) RegCloseKey(key_);
        RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
    }
    DeviceKey(const DeviceKey&) = delete;
    DeviceKey& operator=(const DeviceKey&) = delete;

    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

TEST(WinDoctorRegistry, LatencyTimerFromTheDeviceKey) {
    DeviceKey key;
    ASSERT_NE(key.get(), nullptr);
    EXPECT_EQ(DoctorLatencyTimerOf(key.get()), std::nullopt);
    // A string of that name is not the driver's value.
    ASSERT_EQ(RegSetValueExA(key.get(), "LatencyTimer", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>("16"), 3),
              ERROR_SUCCESS);
    EXPECT_EQ(DoctorLatencyTimerOf(key.get()), std::nullopt);
    const DWORD ms = 16;
    ASSERT_EQ(RegSetValueExA(key.get(), "LatencyTimer", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&ms), sizeof ms),
              ERROR_SUCCESS);
    EXPECT_EQ(DoctorLatencyTimerOf(key.get()), std::optional<std::uint32_t>(16));

    DoctorWinDevice device;
    device.hardwareId = "FTDIBUS\\COMPORT&VID_0403&PID_6001";
    device.name = "USB Serial Port (COM3)";
    device.portsClass = true;
    device.portName = "COM3";
    device.latencyTimer = DoctorLatencyTimerOf(key.get());
    const std::vector<DoctorFinding> findings = DoctorExamineWindows(
        "", {ComWin32PortInfo("COM3", {device.name, device.hardwareId, std::nullopt})}, {device},
        nullptr);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[1].check, "latency");
    EXPECT_EQ(findings[1].level, DOCTOR_WARN);
    EXPECT_EQ(findings[1].port, "COM3");
    EXPECT_NE(findings[1].detail.find("up to 16 ms"), std::string::npos) << findings[1].detail;
    EXPECT_NE(findings[1].fix.find("Latency Timer"), std::string::npos) << findings[1].fix;
}

// The machine as Wine shows it, without a port named: whatever it lists
// comes as findings, and nothing fails the run.
TEST(WinDoctorRegistry, WholeMachine) {
    const std::vector<DoctorFinding> findings = DoctorExamine("");
    ASSERT_FALSE(findings.empty());
    EXPECT_NE(DoctorStatus(findings, false), 2);
}
