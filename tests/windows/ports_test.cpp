// The port list from the registry: the system's serial port map as Wine
// fills it, and a key of our own for ordering, duplicates, odd data and the
// default; and what each port's hardware ID tells of it.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "serial/testing_win32.h"

namespace {

// A scratch key under HKCU, deleted with everything in it afterwards.
class WinPortsKeys : public ::testing::Test {
protected:
    static constexpr const char* kKey = "Software\\pelmora-tests\\SERIALCOMM";

    void SetUp() override {
        RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\pelmora-tests");
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(key_);
        RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\pelmora-tests");
    }

    void Set(const char* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    void SetText(const char* name, const std::string& text) {
        Set(name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }

    HKEY key_ = nullptr;
};

}  // namespace

// The entries are the data, never the value names; sorted byte-wise, doubles
// kept, the type ignored. Data of exactly 256 bytes with no NUL still ends;
// data too long for the buffer is left out.
TEST_F(WinPortsKeys, DataSortedAsTextWithDuplicates) {
    SetText("\\Device\\Serial0", "COM2");
    SetText("\\Device\\Serial1", "COM10");
    SetText("\\Device\\VCP0", "COM2");
    SetText("zzz", "Abc");
    const std::string full(256, 'X');
    Set("full", REG_BINARY, full.data(), 256);
    const std::string tooLong(300, 'Y');
    SetText("long", tooLong);

    const std::vector<std::string> want = {"Abc", "COM10", "COM2", "COM2", full};
    EXPECT_EQ(ComListPortsFromKey(HKEY_CURRENT_USER, kKey), want);
}

TEST_F(WinPortsKeys, EmptyOrMissingKeyGivesCom1) {
    EXPECT_EQ(ComListPortsFromKey(HKEY_CURRENT_USER, kKey), std::vector<std::string>{"COM1"});
    EXPECT_EQ(ComListPortsFromKey(HKEY_LOCAL_MACHINE, "HARDWARE\\pelmora-no-such-key"),
              std::vector<std::string>{"COM1"});
}

// A volatile key (the system's map is one) is read like any other.
TEST_F(WinPortsKeys, VolatileKeyIsRead) {
    HKEY parent = nullptr;
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\pelmora-tests\\volatile", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &parent, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExA(parent, "SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &child, nullptr),
              ERROR_SUCCESS);
    const char com[] = "COM4";
    EXPECT_EQ(RegSetValueExA(child, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>(com), sizeof com),
              ERROR_SUCCESS);
    RegCloseKey(child);
    RegCloseKey(parent);
    EXPECT_EQ(
        ComListPortsFromKey(HKEY_CURRENT_USER, "Software\\pelmora-tests\\volatile\\SERIALCOMM"),
        std::vector<std::string>{"COM4"});
}

// The system's map under HKLM, with a port of our own added the way a driver
// adds one (Wine lists only the ports it finds in /dev, not a pseudo-terminal
// mapped in dosdevices). Every value is an entry, so no default is added.
TEST(WinPortsSystem, ListsEveryEntryOfTheMap) {
    constexpr const char* kMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMap, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char com[] = "COM77";
    ASSERT_EQ(RegSetValueExA(key, "\\Device\\pelmoraTest", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(com), sizeof com),
              ERROR_SUCCESS);
    DWORD values = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                     nullptr, nullptr, nullptr);

    const std::vector<std::string> ports = ComListPorts();
    RegDeleteValueA(key, "\\Device\\pelmoraTest");
    RegCloseKey(key);

    EXPECT_EQ(std::count(ports.begin(), ports.end(), "COM77"), 1);
    EXPECT_EQ(ports.size(), values);
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
}

// The details come from SetupAPI, the list from the map: whatever SetupAPI
// says (Wine's has no Ports-class devices for the ports it maps), the two
// lists name the same ports in the same order.
TEST(WinPortsSystem, InfoListsTheSamePortsAsTheList) {
    std::vector<std::string> paths;
    for (const ComPortInfo& port : ComListPortInfo()) paths.push_back(port.path);
    EXPECT_EQ(paths, ComListPorts());
}

// What a port's first hardware ID tells: USB IDs under any driver's bus
// prefix and in any case, the machine's own UARTs, and nothing from an ID
// that only looks alike.
TEST(WinPortsInfo, KindAndIdsFromTheHardwareId) {
    const struct {
        const char* hardwareId;
        ComPortKind kind;
        std::optional<std::uint16_t> vid;
        std::optional<std::uint16_t> pid;
    } cases[] = {
        {"FTDIBUS\\COMPORT&VID_0403&PID_6001", COM_PORT_USB, 0x0403, 0x6001},
        {"USB\\VID_067B&PID_2303&REV_0300", COM_PORT_USB, 0x067b, 0x2303},
        {"usb\\vid_10c4&pid_ea60&mi_00", COM_PORT_USB, 0x10c4, 0xea60},
        {"USB\\Class_02&SubClass_02", COM_PORT_USB, std::nullopt, std::nullopt},
        {"USB\\VID_04&PID_6001", COM_PORT_USB, std::nullopt, std::nullopt},
        {"ACPI\\VEN_PNP&DEV_0501", COM_PORT_ONBOARD, std::nullopt, std::nullopt},
        {"ACPI\\PNP0501", COM_PORT_ONBOARD, std::nullopt, std::nullopt},
        {"*PNP0501", COM_PORT_ONBOARD, std::nullopt, std::nullopt},
        {"PCI\\VEN_8086&DEV_A13D", COM_PORT_OTHER, std::nullopt, std::nullopt},
        {"BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&000102d2_PID&0001", COM_PORT_OTHER,
         std::nullopt, std::nullopt},
        {"", COM_PORT_OTHER, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hardwareId);
        const ComPortInfo info =
            ComWin32PortInfo("COM3", {"Port (COM3)", c.hardwareId, "FT232R USB UART"});
        EXPECT_EQ(info.path, "COM3");
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.vid, c.vid);
        EXPECT_EQ(info.pid, c.pid);
        EXPECT_EQ(info.friendlyName, "Port (COM3)");
        EXPECT_EQ(info.hardwareId, c.hardwareId);
        EXPECT_EQ(info.product, "FT232R USB UART");
    }
    EXPECT_EQ(ComWin32PortInfo("COM9", {}), [] {
        ComPortInfo bare;
        bare.path = "COM9";
        return bare;
    }());
}
