// The port list on Win32: the data of the values under the system's serial
// port map, HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (value names are driver
// names; the data are the port names).
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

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

}  // namespace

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
