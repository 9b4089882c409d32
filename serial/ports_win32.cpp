// The port list on Win32: the data of the values under the system's serial
// port map, HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (value names are driver
// names; the data are the port names). What each port is comes from the
// Ports device class, through SetupAPI.
#include <windows.h>
// initguid.h first: this file holds the property key it names.
#include <devguid.h>
#include <devpkey.h>
#include <initguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/filename_win32.h"
#include "serial/serial.h"
#include "serial/testing_win32.h"

namespace {

constexpr DWORD kNameSize = 256;
constexpr DWORD kDataSize = 256;

// The map lives under a volatile key, where creating a non-volatile key is
// refused; the key is only ever read, so a plain open is the fallback for
// that refusal (or any other: an empty list must mean "no ports", not "no
// access").
HKEY OpenForReading(HKEY root, const char* subKey) {
    HKEY key = nullptr;
    char noClass[] = "";
    if (RegCreateKeyExA(root, subKey, 0, noClass, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &key,
                        nullptr) == ERROR_SUCCESS)
        return key;
    if (RegOpenKeyExA(root, subKey, 0, KEY_READ, &key) == ERROR_SUCCESS) return key;
    return nullptr;
}

void AddValues(HKEY key, std::vector<std::string>* ports) {
    DWORD count = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    for (DWORD i = 0; i < count; ++i) {
        char name[kNameSize];
        DWORD nameLen = kNameSize;
        if (RegEnumValueA(key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            continue;
        // One byte beyond what the call may fill, so data without a NUL of
        // its own still ends.
        BYTE data[kDataSize + 1] = {};
        DWORD dataLen = kDataSize;
        if (RegQueryValueExA(key, name, nullptr, nullptr, data, &dataLen) != ERROR_SUCCESS)
            continue;
        data[std::min(dataLen, kDataSize)] = 0;
        ports->emplace_back(reinterpret_cast<const char*>(data));
    }
}

// The text up to the first NUL within the bytes a call filled in: a REG_SZ
// without its terminator still ends, and a REG_MULTI_SZ gives its first
// string.
std::string FirstString(const std::vector<wchar_t>& data, std::size_t bytes) {
    const std::size_t count = std::min(data.size(), bytes / sizeof(wchar_t));
    std::size_t length = 0;
    while (length < count && data[length] != L'\0') ++length;
    return Utf8FromWide(data.data(), length);
}

// A string property of a device (REG_SZ, or the first of a REG_MULTI_SZ).
std::optional<std::string> Property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
    std::vector<wchar_t> data(256);
    DWORD type = 0;
    DWORD bytes = 0;
    const auto Get = [&] {
        return SetupDiGetDeviceRegistryPropertyW(
            set, device, property, &type, reinterpret_cast<BYTE*>(data.data()),
            static_cast<DWORD>(data.size() * sizeof(wchar_t)), &bytes);
    };
    BOOL ok = Get();
    if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && bytes <= 0x10000) {
        data.resize(bytes / sizeof(wchar_t) + 1);
        ok = Get();
    }
    if (!ok || (type != REG_SZ && type != REG_MULTI_SZ)) return std::nullopt;
    return FirstString(data, bytes);
}

// The product name the device reported on its bus ("FT232R USB UART", a USB
// device's product string), which says more than the driver's own name for
// its ports; none for a device that reports none.
//
// The key is DEVPKEY_Device_BusReportedDeviceDesc of devpkey.h, whose header
// only declares it unless initguid.h came before every header that defines
// the key type; written out here, it is the same sixteen bytes and an index.
const DEVPROPKEY kBusReportedDeviceDesc = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};

std::optional<std::string> BusReportedName(HDEVINFO set, SP_DEVINFO_DATA* device) {
    std::vector<wchar_t> data(256);
    DEVPROPTYPE type = 0;
    DWORD bytes = 0;
    if (!SetupDiGetDevicePropertyW(set, device, &kBusReportedDeviceDesc, &type,
                                   reinterpret_cast<BYTE*>(data.data()),
                                   static_cast<DWORD>(data.size() * sizeof(wchar_t)), &bytes, 0) ||
        type != DEVPROP_TYPE_STRING)
        return std::nullopt;
    return FirstString(data, bytes);
}

// The name the device's driver gave its port ("COM3"), from the device's
// own registry key.
std::optional<std::string> PortName(HDEVINFO set, SP_DEVINFO_DATA* device) {
    HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<wchar_t> data(kDataSize);
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LONG status = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                         reinterpret_cast<BYTE*>(data.data()), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    return FirstString(data, bytes);
}

struct ClassDevice {
    std::string portName;
    ComWin32Device device;
};

// The present devices of the Ports class that name their port; none when
// SetupAPI has nothing to say (Wine lists its ports in the map only).
std::vector<ClassDevice> PortsClassDevices() {
    std::vector<ClassDevice> devices;
    const HDEVINFO set =
        SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return devices;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        std::optional<std::string> name = PortName(set, &device);
        if (!name || name->empty()) continue;
        devices.push_back(
            {std::move(*name),
             {Property(set, &device, SPDRP_FRIENDLYNAME), Property(set, &device, SPDRP_HARDWAREID),
              BusReportedName(set, &device)}});
    }
    SetupDiDestroyDeviceInfoList(set);
    return devices;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The four hex digits after a tag such as "VID_" in a hardware ID.
std::optional<std::uint16_t> IdAfter(const std::string& upperId, const char* tag) {
    const std::size_t at = upperId.find(tag);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t first = at + std::char_traits<char>::length(tag);
    if (upperId.size() < first + 4) return std::nullopt;
    std::uint16_t value = 0;
    const char* begin = upperId.data() + first;
    const auto [stop, error] = std::from_chars(begin, begin + 4, value, 16);
    if (error != std::errc() || stop != begin + 4) return std::nullopt;
    return value;
}

}  // namespace

ComPortInfo ComWin32PortInfo(const std::string& name, const ComWin32Device& device) {
    ComPortInfo info;
    info.path = name;
    info.friendlyName = device.friendlyName;
    info.hardwareId = device.hardwareId;
    info.product = device.busReportedName;
    if (!device.hardwareId) return info;
    // USB drivers name the device's IDs in their hardware IDs, whatever the
    // bus prefix ("USB\VID_067B&PID_2303&REV_0300",
    // "FTDIBUS\COMPORT&VID_0403&PID_6001"). A port the firmware describes
    // (ACPI, or the legacy PNP0500/PNP0501 IDs) is the machine's own.
    const std::string id = Upper(*device.hardwareId);
    const std::optional<std::uint16_t> vid = IdAfter(id, "VID_");
    const std::optional<std::uint16_t> pid = IdAfter(id, "PID_");
    if (vid && pid) {
        info.kind = COM_PORT_USB;
        info.vid = vid;
        info.pid = pid;
    } else if (id.rfind("USB\\", 0) == 0) {
        info.kind = COM_PORT_USB;
    } else if (id.rfind("ACPI\\", 0) == 0 || id.rfind("*PNP050", 0) == 0) {
        info.kind = COM_PORT_ONBOARD;
    }
    return info;
}

std::vector<std::string> ComListPortsFromKey(HKEY root, const char* subKey) {
    std::vector<std::string> ports;
    if (HKEY key = OpenForReading(root, subKey)) {
        AddValues(key, &ports);
        RegCloseKey(key);
    }
    std::sort(ports.begin(), ports.end());
    if (ports.empty()) ports.emplace_back("COM1");
    return ports;
}

std::vector<std::string> ComListPorts() {
    return ComListPortsFromKey(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM");
}

// The per-user folder of stand-in ports exists only on POSIX; Windows finds
// every port, real or virtual, in the registry.
std::string ComVirtualPortDir() {
    return {};
}

std::vector<std::string> ComListPortNames() {
    return ComListPorts();
}

// The list itself is the map's, as ComListPorts gives it, so the two never
// differ; the Ports class adds what it knows of each port. A port it knows
// nothing of (SetupAPI failed, or the port isn't a device of that class) is
// a name only.
std::vector<ComPortInfo> ComListPortInfo() {
    const std::vector<ClassDevice> devices = PortsClassDevices();
    std::vector<ComPortInfo> ports;
    for (const std::string& name : ComListPorts()) {
        const auto found = std::find_if(devices.begin(), devices.end(), [&](const ClassDevice& d) {
            return SameName(d.portName, name);
        });
        ports.push_back(
            ComWin32PortInfo(name, found == devices.end() ? ComWin32Device{} : found->device));
    }
    return ports;
}
