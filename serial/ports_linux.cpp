// The port list on Linux: the terminals that sysfs ties to a device, plus the
// virtual ports that a stand-in device registered for this user; for each,
// what sysfs and udev's by-id links tell of its hardware.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "serial/serial.h"
#include "serial/testing.h"

namespace fs = std::filesystem;

namespace {

std::string Join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// A sysfs attribute's text without the line end the kernel adds; nothing
// when the attribute is missing or can't be read.
std::optional<std::string> Attribute(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// idVendor and idProduct hold exactly four hex digits.
std::optional<std::uint16_t> UsbId(const fs::path& file) {
    const std::optional<std::string> text = Attribute(file);
    if (!text || text->size() != 4) return std::nullopt;
    std::uint16_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value, 16);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// The serial core, which the UART drivers register their ports with, gives
// each port a "type" attribute: the kind of UART found, 0 for none. USB
// adapters and the like have no such attribute.
std::optional<int> UartType(const fs::path& entry) {
    std::ifstream type(entry / "type");
    int value = -1;
    if (type >> value) return value;
    return std::nullopt;
}

// The UART drivers register a fixed number of ports whether or not a chip
// answers behind them (4 on a PC, up to 32 elsewhere); such a placeholder
// reads type 0. Opening one only fails, so it isn't offered.
bool IsPlaceholder(const fs::path& entry) {
    return UartType(entry) == 0;
}

// The USB device a terminal belongs to: the first folder up from its device
// (the driver's port, or the USB interface for ttyACM) that has the IDs. The
// walk stops there, so a missing string is never taken from the hub above.
std::optional<fs::path> UsbDevice(const fs::path& entry) {
    std::error_code ec;
    fs::path dir = fs::canonical(entry / "device", ec);
    if (ec) return std::nullopt;
    for (;;) {
        if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) return dir;
        fs::path up = dir.parent_path();
        if (up == dir) return std::nullopt;
        dir = std::move(up);
    }
}

// udev's stable names: each link in the by-id folder by the device it
// resolves to. Where two name one device, the first as text is kept.
std::map<std::string, std::string> StableNames(const char* byIdDir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(byIdDir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    std::map<std::string, std::string> byDevice;
    for (const std::string& name : names) {
        const std::string link = Join(byIdDir, name);
        const fs::path device = fs::canonical(link, ec);
        if (!ec) byDevice.emplace(device.string(), link);
    }
    return byDevice;
}

ComPortInfo Describe(const fs::path& entry, const std::string& path,
                     const std::map<std::string, std::string>& stableNames) {
    ComPortInfo info;
    info.path = path;
    if (const std::optional<fs::path> usb = UsbDevice(entry)) {
        info.kind = COM_PORT_USB;
        info.vid = UsbId(*usb / "idVendor");
        info.pid = UsbId(*usb / "idProduct");
        info.manufacturer = Attribute(*usb / "manufacturer");
        info.product = Attribute(*usb / "product");
        info.serial = Attribute(*usb / "serial");
    } else if (UartType(entry)) {
        info.kind = COM_PORT_ONBOARD;
    }
    std::error_code ec;
    const fs::path device = fs::canonical(path, ec);
    if (!ec) {
        if (const auto it = stableNames.find(device.string()); it != stableNames.end())
            info.byId = it->second;
    }
    return info;
}

// Every entry of class/tty is a terminal, but only those with a "device"
// link stand for hardware (or a driver that claims some); the rest are
// consoles and pseudo-terminals.
void AddHardware(const char* sysClassTty, const char* devDir, const char* byIdDir,
                 std::vector<ComPortInfo>* ports) {
    const std::map<std::string, std::string> stableNames = StableNames(byIdDir);
    std::error_code ec;
    for (fs::directory_iterator it(sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat st {};
        if (lstat(Join(it->path().string(), "device").c_str(), &st) == 0 &&
            !IsPlaceholder(it->path()))
            ports->push_back(Describe(it->path(), Join(devDir, name), stableNames));
    }
}

// The process ID a sim keeps beside the name it registered: the prefix and a
// whole positive number (no sign, no leading zero) name the link, and its
// file holds the ID as a decimal line. Any other name, or a file that holds
// anything else, carries none.
std::optional<long> SimPid(const std::string& virtualDir, const std::string& name) {
    const std::string prefix = COM_SIM_PORT_PREFIX;
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
        name[prefix.size()] < '1' || name[prefix.size()] > '9' ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
        return std::nullopt;
    std::ifstream file(Join(virtualDir, ComSimPidFileName(name)));
    std::string text;
    if (!std::getline(file, text) || text.empty()) return std::nullopt;
    long pid = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, pid);
    if (error != std::errc() || stop != end || pid <= 0) return std::nullopt;
    return pid;
}

// A virtual port is a symlink to a pseudo-terminal; it dangles once its
// owner has gone without cleaning up. Only a link to a terminal (a character
// device) is a port; the folder is read only when it is trusted.
void AddVirtual(const char* virtualDir, std::vector<ComPortInfo>* ports) {
    if (ComCheckVirtualPortDir(virtualDir) != COM_PORT_DIR_OK) return;
    std::error_code ec;
    for (fs::directory_iterator it(virtualDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string path = Join(virtualDir, name);
        struct stat link {
        }, target{};
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
            stat(path.c_str(), &target) == 0 && S_ISCHR(target.st_mode)) {
            ComPortInfo info;
            info.path = path;
            info.kind = COM_PORT_VIRTUAL;
            info.simPid = SimPid(virtualDir, name);
            ports->push_back(std::move(info));
        }
    }
}

// One folder of the virtual ports' two: a real folder of this user's that
// nobody else may read, enter or write.
ComPortDirFault CheckOwnFolder(const std::string& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return COM_PORT_DIR_MISSING;
    if (!S_ISDIR(st.st_mode)) return COM_PORT_DIR_NOT_FOLDER;
    if (st.st_uid != geteuid()) return COM_PORT_DIR_NOT_OURS;
    if ((st.st_mode & 077) != 0) return COM_PORT_DIR_SHARED;
    return COM_PORT_DIR_OK;
}

std::vector<std::string> Paths(const std::vector<ComPortInfo>& ports) {
    std::vector<std::string> paths;
    paths.reserve(ports.size());
    for (const ComPortInfo& port : ports) paths.push_back(port.path);
    return paths;
}

}  // namespace

std::vector<ComPortInfo> ComListPortInfoFrom(const char* sysClassTty, const char* devDir,
                                             const char* virtualDir, const char* byIdDir) {
    std::vector<ComPortInfo> ports;
    AddHardware(sysClassTty, devDir, byIdDir, &ports);
    AddVirtual(virtualDir, &ports);
    std::stable_sort(ports.begin(), ports.end(),
                     [](const ComPortInfo& a, const ComPortInfo& b) { return a.path < b.path; });
    if (ports.empty()) {
        ComPortInfo fallback;
        fallback.path = "/dev/ttyS0";
        ports.push_back(std::move(fallback));
    }
    return ports;
}

std::vector<ComPortInfo> ComListPortInfo() {
    return ComListPortInfoFrom("/sys/class/tty", "/dev", ComVirtualPortDir().c_str(),
                               "/dev/serial/by-id");
}

// The list has no need of the stable names.
std::vector<std::string> ComListPortsFrom(const char* sysClassTty, const char* devDir,
                                          const char* virtualDir) {
    return Paths(ComListPortInfoFrom(sysClassTty, devDir, virtualDir, ""));
}

std::vector<std::string> ComListPorts() {
    return Paths(ComListPortInfo());
}

std::vector<std::string> ComListPortNames() {
    std::vector<std::string> names;
    for (const std::string& path : ComListPorts())
        names.push_back(fs::path(path).filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ComVirtualPortDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return Join(runtime, "pelmora/ports");
    return "/tmp/pelmora-" + std::to_string(getuid()) + "/ports";
}

// Another user who made /tmp/pelmora-<uid> first (or owns the folder that
// XDG_RUNTIME_DIR names) would otherwise offer a terminal of theirs as this
// user's stand-in TX and read every byte sent to it. The folder above counts
// as well: whoever may rename entries there may swap the ports folder for
// another.
ComPortDirFault ComCheckVirtualPortDir(const std::string& dir, std::string* culprit) {
    std::string folder = dir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    std::vector<std::string> folders;
    if (slash != std::string::npos && slash > 0) folders.push_back(folder.substr(0, slash));
    folders.push_back(folder);
    for (const std::string& each : folders) {
        if (const ComPortDirFault fault = CheckOwnFolder(each); fault != COM_PORT_DIR_OK) {
            if (culprit) *culprit = each;
            return fault;
        }
    }
    return COM_PORT_DIR_OK;
}
