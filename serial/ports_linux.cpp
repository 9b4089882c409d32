// The port list on Linux: the terminals that sysfs ties to a device, plus the
// virtual ports that a stand-in device registered for this user.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "serial/serial.h"
#include "serial/testing.h"

namespace fs = std::filesystem;

namespace {

std::string Join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// The UART drivers register a fixed number of ports whether or not a chip
// answers behind them (4 on a PC, up to 32 elsewhere); such a placeholder
// reads "type" 0 (no UART found). Opening one only fails, so it isn't
// offered. Terminals without that attribute (USB adapters) are all real.
bool IsPlaceholder(const fs::path& entry) {
    std::ifstream type(entry / "type");
    int value = -1;
    return type >> value && value == 0;
}

// Every entry of class/tty is a terminal, but only those with a "device"
// link stand for hardware (or a driver that claims some); the rest are
// consoles and pseudo-terminals.
void AddHardware(const char* sysClassTty, const char* devDir, std::vector<std::string>* ports) {
    std::error_code ec;
    for (fs::directory_iterator it(sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat st {};
        if (lstat(Join(it->path().string(), "device").c_str(), &st) == 0 &&
            !IsPlaceholder(it->path()))
            ports->push_back(Join(devDir, name));
    }
}

// A virtual port is a symlink to a pseudo-terminal; it dangles once its
// owner has gone without cleaning up.
void AddVirtual(const char* virtualDir, std::vector<std::string>* ports) {
    std::error_code ec;
    for (fs::directory_iterator it(virtualDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = Join(virtualDir, it->path().filename().string());
        struct stat link {
        }, target{};
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
            stat(path.c_str(), &target) == 0)
            ports->push_back(path);
    }
}

}  // namespace

std::vector<std::string> ComListPortsFrom(const char* sysClassTty, const char* devDir,
                                          const char* virtualDir) {
    std::vector<std::string> ports;
    AddHardware(sysClassTty, devDir, &ports);
    AddVirtual(virtualDir, &ports);
    std::sort(ports.begin(), ports.end());
    if (ports.empty()) ports.emplace_back("/dev/ttyS0");
    return ports;
}

std::vector<std::string> ComListPorts() {
    return ComListPortsFrom("/sys/class/tty", "/dev", ComVirtualPortDir().c_str());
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
