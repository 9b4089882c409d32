// The doctor's reader on Linux: what sysfs, /proc, the group file, udev's
// rule folders, the kernel log and the lock folders say, read below a root
// folder into a plain record. It judges nothing: linux_view.cpp does.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "doctor/machine.h"
#include "serial/serial.h"

namespace fs = std::filesystem;

namespace {

// ---- reading files below the root

std::optional<std::string> ReadText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

// A sysfs attribute or /proc line without the line end.
std::optional<std::string> ReadLine(const std::string& file) {
    std::optional<std::string> text = ReadText(file);
    if (text) {
        const std::size_t end = text->find('\n');
        if (end != std::string::npos) text->erase(end);
    }
    return text;
}

std::optional<long> Number(const std::string& text, int base = 10) {
    long value = 0;
    const char* begin = text.data();
    while (begin < text.data() + text.size() && (*begin == ' ' || *begin == '\t')) ++begin;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value, base);
    if (error != std::errc() || stop == begin) return std::nullopt;
    return value;
}

// A whole field of decimal digits and nothing else, up to `limit`: a group
// ID, where "20x" or a number past 32 bits must not pass for another.
std::optional<unsigned> StrictNumber(const std::string& text, unsigned long long limit) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > limit) return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// ---- processes

std::vector<DoctorProcess> Processes(const std::string& root) {
    std::vector<DoctorProcess> processes;
    std::error_code ec;
    for (fs::directory_iterator it(root + "/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        const std::optional<long> pid = Number(entry);
        if (!pid || std::to_string(*pid) != entry) continue;
        processes.push_back({*pid, ReadLine(it->path().string() + "/comm").value_or("")});
    }
    std::sort(processes.begin(), processes.end(),
              [](const DoctorProcess& a, const DoctorProcess& b) { return a.pid < b.pid; });
    return processes;
}

// Whether /proc hides other users' processes (mounted with hidepid=1 or 2,
// "noaccess" or "invisible"): then what it lists is not all there is. The
// last mount on /proc is the one seen, over any below it.
bool ProcHidesOthers(const std::string& root) {
    bool hides = false;
    std::istringstream in(ReadText(root + "/proc/self/mountinfo").value_or(""));
    for (std::string line; std::getline(in, line);) {
        // "22 1 0:5 / /proc rw,nosuid - proc proc rw,hidepid=2"
        std::istringstream words(line);
        std::string id, parent, numbers, below, point;
        words >> id >> parent >> numbers >> below >> point;
        const std::size_t dash = line.find(" - ");
        if (point != "/proc" || dash == std::string::npos) continue;
        std::istringstream after(line.substr(dash + 3));
        std::string type, source, options;
        after >> type >> source >> options;
        if (type != "proc") continue;
        const std::size_t at = options.find("hidepid=");
        const std::string value =
            at == std::string::npos ? "" : options.substr(at + 8, options.find(',', at) - at - 8);
        hides = !value.empty() && value != "0" && value != "off";
    }
    return hides;
}

// ---- the group file

std::vector<DoctorGroup> Groups(const std::string& root) {
    std::vector<DoctorGroup> groups;
    std::istringstream in(ReadText(root + "/etc/group").value_or(""));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos;
             start = colon + 1)
            fields.push_back(line.substr(start, colon - start));
        fields.push_back(line.substr(start));
        if (fields.size() < 4) continue;
        // (gid_t)-1 means "no group" to the system calls.
        const std::optional<unsigned> gid = StrictNumber(fields[2], 0xFFFFFFFEull);
        if (!gid) continue;
        DoctorGroup group{fields[0], *gid, {}};
        std::istringstream members(fields[3]);
        for (std::string member; std::getline(members, member, ',');)
            if (!member.empty()) group.members.push_back(member);
        groups.push_back(std::move(group));
    }
    return groups;
}

// ---- udev rules

std::vector<DoctorRuleFile> Rules(const std::string& root) {
    std::vector<DoctorRuleFile> rules;
    std::set<std::string> seen;  // /lib is often /usr/lib
    for (const char* folder :
         {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"}) {
        std::error_code ec;
        std::vector<std::string> names;
        for (fs::directory_iterator it(root + folder, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (name.size() < 6 || name.compare(name.size() - 6, 6, ".rules") != 0) continue;
            std::string file = root + folder;
            file.append("/").append(name);
            const std::string real = fs::weakly_canonical(file, ec).string();
            if (!seen.insert(ec ? file : real).second) continue;
            if (std::optional<std::string> text = ReadText(file))
                rules.push_back({std::string(folder) + "/" + name, Lower(*text)});
        }
    }
    return rules;
}

// ---- USB devices

int HexAttribute(const fs::path& file) {
    const std::optional<std::string> text = ReadLine(file.string());
    const std::optional<long> value = text ? Number(*text, 16) : std::nullopt;
    return value ? static_cast<int>(*value) : -1;
}

// Whether a terminal sits anywhere under an interface (ttyUSB0 right under
// it, or tty/ttyACM0).
bool HasTty(const fs::path& dir) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it.depth() > 3) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = it->path().filename().string();
        if (name.rfind("tty", 0) == 0 && name != "tty") return true;
    }
    return false;
}

std::vector<DoctorUsbDevice> UsbDevices(const std::string& root) {
    std::vector<DoctorUsbDevice> devices;
    std::error_code ec;
    for (fs::directory_iterator it(root + "/sys/bus/usb/devices", ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path dir = it->path();
        const int vid = HexAttribute(dir / "idVendor");
        const int pid = HexAttribute(dir / "idProduct");
        if (vid < 0 || pid < 0) continue;
        DoctorUsbDevice device;
        device.name = dir.filename().string();
        device.vid = static_cast<std::uint16_t>(vid);
        device.pid = static_cast<std::uint16_t>(pid);
        device.product = ReadLine((dir / "product").string()).value_or("");
        std::error_code ec2;
        for (fs::directory_iterator sub(dir, ec2), subEnd; !ec2 && sub != subEnd;
             sub.increment(ec2)) {
            const std::string name = sub->path().filename().string();
            if (name.find(':') == std::string::npos || !fs::exists(sub->path() / "bInterfaceClass"))
                continue;
            DoctorUsbInterface interface;
            interface.name = name;
            interface.cls = HexAttribute(sub->path() / "bInterfaceClass");
            interface.subclass = HexAttribute(sub->path() / "bInterfaceSubClass");
            std::error_code ec3;
            const fs::path driver = fs::read_symlink(sub->path() / "driver", ec3);
            if (!ec3) interface.driver = driver.filename().string();
            interface.hasTty = HasTty(sub->path());
            device.interfaces.push_back(std::move(interface));
        }
        std::sort(device.interfaces.begin(), device.interfaces.end(),
                  [](const DoctorUsbInterface& a, const DoctorUsbInterface& b) {
                      return a.name < b.name;
                  });
        devices.push_back(std::move(device));
    }
    std::sort(devices.begin(), devices.end(),
              [](const DoctorUsbDevice& a, const DoctorUsbDevice& b) { return a.name < b.name; });
    return devices;
}

// What the kernel's log holds, as far as this user may read it: /dev/kmsg
// gives one record per read and EAGAIN at its end (a recorded file simply
// ends), and the system log's copy of it. The last MiB of each is plenty
// for a device plugged in this session.
std::string KernelLog(const std::string& root) {
    constexpr std::size_t kTail = 1 << 20;
    std::string log;
    const int fd = ::open((root + "/dev/kmsg").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        char record[8192];
        for (;;) {
            const ssize_t n = ::read(fd, record, sizeof record);
            if (n > 0) {
                log.append(record, static_cast<std::size_t>(n));
                if (log.size() > 2 * kTail) log.erase(0, log.size() - kTail);
            } else if (n < 0 && (errno == EINTR || errno == EPIPE)) {
                continue;  // EPIPE: records overwritten while reading; read on
            } else {
                break;
            }
        }
        ::close(fd);
    }
    std::ifstream in(root + "/var/log/kern.log", std::ios::binary | std::ios::ate);
    if (in) {
        const std::streamoff size = in.tellg();
        in.seekg(size > std::streamoff(kTail) ? size - std::streamoff(kTail) : 0);
        log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return log;
}

// The log's lines in which a program took an interface from its driver.
std::vector<std::string> UsbfsClaims(const std::string& root) {
    std::vector<std::string> claims;
    std::istringstream in(KernelLog(root));
    for (std::string line; std::getline(in, line);)
        if (line.find("usbfs: interface") != std::string::npos) claims.push_back(line);
    return claims;
}

// ---- one port

// The device node a path leads to, as named on the machine.
std::string DeviceOf(const std::string& root, const std::string& path) {
    std::error_code ec;
    std::string real = fs::canonical(root + path, ec).string();
    if (ec) return path;
    if (!root.empty() && real.rfind(root, 0) == 0) real.erase(0, root.size());
    return real;
}

// A character device the kernel's tty layer drives: sysfs files it under
// the tty class, and pseudo-terminals (majors 136 to 143) aren't in sysfs.
bool TtyNode(const std::string& root, const struct stat& st) {
    if (!S_ISCHR(st.st_mode)) return false;
    const unsigned major = ::major(st.st_rdev);
    if (major >= 136 && major <= 143) return true;
    std::error_code ec;
    const fs::path subsystem =
        fs::read_symlink(root + "/sys/dev/char/" + std::to_string(major) + ":" +
                             std::to_string(::minor(st.st_rdev)) + "/subsystem",
                         ec);
    return !ec && subsystem.filename() == "tty";
}

// The pseudo-terminal a master descriptor stands for, from its fdinfo
// ("tty-index:\t3"); -1 when it doesn't say.
long PtyIndex(const fs::path& fdinfo) {
    std::istringstream in(ReadText(fdinfo.string()).value_or(""));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("tty-index:", 0) == 0) return Number(line.substr(10)).value_or(-1);
    return -1;
}

bool ProcessListed(const std::string& root, long pid) {
    std::error_code ec;
    return pid > 0 && fs::exists(root + "/proc/" + std::to_string(pid), ec);
}

void ReadLocks(const DoctorLinuxSystem& system, DoctorPortRecord* port) {
    std::set<std::string> seen;  // /var/lock is often a link to /run/lock
    for (const std::string& folder : system.lockFolders) {
        std::error_code ec;
        const fs::path real = fs::canonical(system.root + folder, ec);
        if (!seen.insert(ec ? system.root + folder : real.string()).second) continue;
        DoctorLockFile file;
        file.path = folder + "/" + ComLockFileName(port->device);
        file.lock = ComReadLock(system.root + file.path);
        if (file.lock.kind == COM_LOCK_NONE) continue;
        // The link asks the process itself, which answers for other users'
        // processes that /proc may hide; a recorded system has only its /proc.
        file.alive =
            file.lock.pid != 0 && (system.root.empty() ? ComProcessAlive(file.lock.pid)
                                                       : ProcessListed(system.root, file.lock.pid));
        port->locks.push_back(file);
    }
}

// /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; a line with
// "->" is a waiter, not a holder.
void ReadFlocks(const std::string& root, const struct stat& st, DoctorPortRecord* port) {
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::istringstream locks(ReadText(root + "/proc/locks").value_or(""));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, access, pid, file;
        words >> number >> kind;
        if (kind != "FLOCK") continue;
        words >> advisory >> access >> pid >> file;
        if (file == id)
            if (const std::optional<long> holder = Number(pid)) port->flocks.push_back(*holder);
    }
}

// Who has the node open, as far as /proc shows. A pseudo-terminal's far end
// (the program holding its master, such as pelmora-sim) keeps the port open
// itself without being a rival.
void ReadOpeners(const DoctorLinuxSystem& system, DoctorPortRecord* port) {
    const std::string& device = port->device;
    const std::optional<long> ptyIndex =
        device.rfind("/dev/pts/", 0) == 0 ? Number(device.substr(9)) : std::nullopt;
    std::error_code ec;
    for (fs::directory_iterator it(system.root + "/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::optional<long> pid = Number(it->path().filename().string());
        if (!pid || *pid == system.self) continue;
        std::error_code ec2;
        fs::directory_iterator fds(it->path() / "fd", ec2);
        if (ec2) {
            port->hiddenProcesses += ec2 == std::errc::permission_denied;
            continue;
        }
        bool opened = false, master = false;
        for (fs::directory_iterator fdEnd; !ec2 && fds != fdEnd; fds.increment(ec2)) {
            std::error_code ec3;
            const std::string target = fs::read_symlink(fds->path(), ec3).string();
            if (ec3) continue;
            opened = opened || target == device;
            if (ptyIndex && (target == "/dev/ptmx" || target == "/dev/pts/ptmx"))
                master =
                    master || PtyIndex(it->path() / "fdinfo" / fds->path().filename()) == *ptyIndex;
        }
        if (master)
            port->farEnd = *pid;
        else if (opened)
            port->openers.push_back(*pid);
    }
}

std::string TtyName(const std::string& path) {
    return fs::path(path).filename().string();
}

DoctorPortRecord ReadPort(const DoctorLinuxSystem& system, const std::string& name,
                          const std::vector<DoctorListedPort>& ports) {
    DoctorPortRecord port;
    port.name = name;
    port.path = ComPortPathIn(name.c_str(), system.root, system.virtualDir, &port.virtualIgnored,
                              &port.virtualCulprit);
    // A listed port with no node in /dev is still the list's.
    for (const DoctorListedPort& listed : ports)
        if (listed.info.path == port.path) port.listed = listed.info;
    struct stat st {};
    if (::stat((system.root + port.path).c_str(), &st) != 0) {
        port.statError = errno;
        return port;
    }
    port.mode = st.st_mode;
    port.uid = st.st_uid;
    port.gid = st.st_gid;
    if (system.root.empty())
        if (const passwd* owner = ::getpwuid(st.st_uid)) port.ownerName = owner->pw_name;
    port.device = DeviceOf(system.root, port.path);
    if (!port.listed)
        for (const DoctorListedPort& listed : ports)
            if (DeviceOf(system.root, listed.info.path) == port.device) port.listed = listed.info;
    port.terminal = TtyNode(system.root, st) || port.listed.has_value();
    if (!port.terminal) return port;
    ReadLocks(system, &port);
    ReadFlocks(system.root, st, &port);
    ReadOpeners(system, &port);
    port.latencyFile =
        system.root + "/sys/bus/usb-serial/devices/" + TtyName(port.device) + "/latency_timer";
    const std::optional<std::string> timer = ReadLine(port.latencyFile);
    const std::optional<long> ms = timer ? Number(*timer) : std::nullopt;
    if (ms)
        port.latencyBefore = static_cast<int>(*ms);
    else
        port.latencyFile.clear();
    return port;
}

}  // namespace

DoctorLinuxRecord DoctorReadLinux(const DoctorLinuxSystem& system, const std::string& port) {
    DoctorLinuxRecord record;
    record.user = system.user;
    record.uid = system.uid;
    record.groups = system.groups;
    record.self = system.self;
    const std::string& root = system.root;
    record.processes = Processes(root);
    record.procHidesOthers = ProcHidesOthers(root);
    record.groupFile = Groups(root);
    record.rules = Rules(root);
    record.usb = UsbDevices(root);
    record.usbfsClaims = UsbfsClaims(root);
    const std::vector<ComPortInfo> ports =
        ComListPortInfoFrom((root + "/sys/class/tty").c_str(), "/dev", system.virtualDir.c_str(),
                            root.empty() ? "/dev/serial/by-id" : "");
    for (const ComPortInfo& info : ports) {
        // Virtual ports are named by their own path, outside the root; the
        // list's stand-in entry for an empty machine (no sysfs entry behind
        // it) promises no node.
        struct stat st {};
        const bool virtualPort = info.kind == COM_PORT_VIRTUAL;
        const bool fromSysfs =
            virtualPort ||
            ::lstat((root + "/sys/class/tty/" + TtyName(info.path)).c_str(), &st) == 0;
        const bool node =
            !fromSysfs || ::stat(((virtualPort ? "" : root) + info.path).c_str(), &st) == 0;
        record.ports.push_back({info, node});
    }
    if (!port.empty()) record.port = ReadPort(system, port, record.ports);
    return record;
}
