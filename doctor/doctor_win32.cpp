// The doctor on Windows: the link's port list (ComListPortInfo), the devices
// SetupAPI knows (their hardware IDs, problem codes and registry values),
// and an open test for a named port. What they mean is windows_view.cpp's.
#include <windows.h>
#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "doctor/doctor.h"
#include "doctor/machine.h"
#include "doctor/testing_win32.h"
#include "platform/filename_win32.h"
#include "serial/serial.h"

namespace {

// A string property (REG_SZ, or the first of a REG_MULTI_SZ); "" when none.
std::string Property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
    std::vector<wchar_t> data(512);
    DWORD type = 0, bytes = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(
            set, device, property, &type, reinterpret_cast<BYTE*>(data.data()),
            static_cast<DWORD>(data.size() * sizeof(wchar_t)), &bytes) ||
        (type != REG_SZ && type != REG_MULTI_SZ))
        return {};
    const std::size_t count = std::min<std::size_t>(data.size(), bytes / sizeof(wchar_t));
    std::size_t length = 0;
    while (length < count && data[length] != L'\0') ++length;
    return Utf8FromWide(data.data(), length);
}

std::string PortNameOf(HKEY key) {
    wchar_t data[64] = {};
    DWORD type = 0, bytes = sizeof data - sizeof(wchar_t);
    if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return Utf8FromWide(data, wcsnlen(data, 63));
}

// Every present device (of any class), as SetupAPI describes it.
std::vector<DoctorWinDevice> Devices() {
    std::vector<DoctorWinDevice> devices;
    const HDEVINFO set =
        SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return devices;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
        DoctorWinDevice device;
        device.hardwareId = Property(set, &info, SPDRP_HARDWAREID);
        device.name = Property(set, &info, SPDRP_FRIENDLYNAME);
        if (device.name.empty()) device.name = Property(set, &info, SPDRP_DEVICEDESC);
        device.portsClass = IsEqualGUID(info.ClassGuid, GUID_DEVCLASS_PORTS) != 0;
        ULONG status = 0, problem = 0;
        if (CM_Get_DevNode_Status(&status, &problem, info.DevInst, 0) == CR_SUCCESS &&
            (status & DN_HAS_PROBLEM))
            device.problem = problem;
        // The device's own key: its port's name and, for an FTDI port, the
        // latency timer; readable without administrator rights.
        const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key != INVALID_HANDLE_VALUE) {
            device.portName = PortNameOf(key);
            device.latencyTimer = DoctorLatencyTimerOf(key);
            RegCloseKey(key);
        }
        devices.push_back(std::move(device));
    }
    SetupDiDestroyDeviceInfoList(set);
    return devices;
}

std::string DeviceName(const std::string& name) {
    if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0) return name;
    for (std::size_t i = 3; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return name;
    return "\\\\.\\" + name;
}

// Opens the port as a transfer would (Windows gives a port to one handle at
// a time), asks the driver for each rate in turn, puts its settings back
// and closes. Writes nothing to the line.
DoctorProbe Probe(const std::string& port, const std::string&,
                  const std::vector<std::uint32_t>& rates) {
    DoctorProbe probe;
    const HANDLE h = CreateFileA(DeviceName(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        probe.openError = static_cast<int>(GetLastError());
        return probe;
    }
    DCB saved{};
    saved.DCBlength = sizeof saved;
    if (!GetCommState(h, &saved)) {
        probe.notTerminal = true;
        CloseHandle(h);
        return probe;
    }
    for (const std::uint32_t rate : rates) {
        DoctorProbe::Rate result;
        result.asked = rate;
        DCB dcb = saved;
        dcb.BaudRate = rate;
        // The driver's verdict is SetCommState's, as for the link: what
        // GetCommState reads back is what the driver stored, not what the
        // chip makes (Wine on a pseudo-terminal even reads a custom rate
        // back as 38400).
        if (!SetCommState(h, &dcb))
            result.error = static_cast<int>(GetLastError());
        else
            result.actual = rate;
        probe.rates.push_back(result);
    }
    SetCommState(h, &saved);
    CloseHandle(h);
    return probe;
}

}  // namespace

std::optional<std::uint32_t> DoctorLatencyTimerOf(HKEY key) {
    DWORD value = 0, type = 0, bytes = sizeof value;
    if (RegQueryValueExW(key, L"LatencyTimer", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return value;
}

std::vector<DoctorFinding> DoctorExamine(const std::string& port) {
    std::vector<DoctorFinding> findings =
        DoctorExamineWindows(port, ComListPortInfo(), Devices(), Probe);
    DoctorSort(&findings);
    return findings;
}
