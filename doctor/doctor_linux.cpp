// The doctor on Linux: what sysfs, /proc, the group file and udev's rule
// folders say, read below a root folder so that tests can lay out a system
// of their own.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "doctor/doctor.h"
#include "doctor/probe_linux.h"
#include "doctor/shared.h"
#include "doctor/testing.h"
#include "platform/errortext.h"
#include "serial/serial.h"
#include "serial/testing.h"

namespace fs = std::filesystem;

namespace {

// ---- reading files below the root

std::optional<std::string> ReadText(const std::string& file) {
    // Read to the end of the stream, not by file size, because /proc and sysfs files report sizes
    // that don't match their content. An unreadable file gives nullopt and an empty one gives "",
    // so callers can tell the two apart.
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
        // Only the first line is kept: "ch341\n" becomes "ch341". Text without a line end is
        // returned whole.
        const std::size_t end = text->find('\n');
        if (end != std::string::npos) text->erase(end);
    }
    return text;
}

// Parses a number at the start of the text, after spaces and tabs, and ignores whatever follows
// it: "\t3" gives 3 and "12abc" gives 12. No digits, or a value too big for a long, gives nullopt.
// Callers that need the whole text to be a number must check that themselves, as Processes does.
std::optional<long> Number(const std::string& text, int base = 10) {
    long value = 0;
    const char* begin = text.data();
    while (begin < text.data() + text.size() && (*begin == ' ' || *begin == '\t')) ++begin;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value, base);
    if (error != std::errc() || stop == begin) return std::nullopt;
    return value;
}

std::string Lower(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // can hold when the text isn't ASCII.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// ---- processes

struct Process {
    long pid = 0;
    std::string name;  // as the kernel keeps it (comm)
};

// A snapshot of the numbered folders in /proc, taken once for a run and shared by the checks
// through Machine. A folder that can't be listed ends the loop through ec, so the result is an
// empty or shorter list, never an exception from the iteration.
std::vector<Process> Processes(const std::string& root) {
    std::vector<Process> processes;
    std::error_code ec;
    for (fs::directory_iterator it(root + "/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        const std::optional<long> pid = Number(entry);
        // Number accepts a prefix, so the value is turned back into text and compared: "12x"
        // parses as 12, but "12" isn't "12x", and the entry is skipped.
        if (!pid || std::to_string(*pid) != entry) continue;
        // A process can end between the listing and this read; it then stays in the list with an
        // empty name, which matches no program looked for.
        processes.push_back({*pid, ReadLine(it->path().string() + "/comm").value_or("")});
    }
    // Directory order isn't defined. Sorting by pid makes Named return the lowest pid among
    // processes of the same name.
    std::sort(processes.begin(), processes.end(),
              [](const Process& a, const Process& b) { return a.pid < b.pid; });
    return processes;
}

// Compares the whole name. The kernel cuts comm to 15 characters, so a longer program name would
// have to be looked for in its cut form; "brltty" and "ModemManager" both fit. The pointer leads
// into the vector and lasts only as long as that is left unchanged.
const Process* Named(const std::vector<Process>& processes, const std::string& name) {
    for (const Process& process : processes)
        if (process.name == name) return &process;
    return nullptr;
}

std::string ProcessName(const std::string& root, long pid) {
    return ReadLine(root + "/proc/" + std::to_string(pid) + "/comm").value_or("");
}

// The test for a pid above zero also rejects the 0 that LockHolder returns for a missing, empty or
// unreadable lock file.
bool Alive(const std::string& root, long pid) {
    std::error_code ec;
    return pid > 0 && fs::exists(root + "/proc/" + std::to_string(pid), ec);
}

std::string Who(const std::string& root, long pid) {
    const std::string name = ProcessName(root, pid);
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

// ---- the group file

struct Group {
    std::string name;
    unsigned gid = 0;
    // Only the users listed in the file's last field. A user whose primary group this is usually
    // isn't listed, as that link is kept in the password file.
    std::vector<std::string> members;
};

std::vector<Group> Groups(const std::string& root) {
    std::vector<Group> groups;
    std::istringstream in(ReadText(root + "/etc/group").value_or(""));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Splits at each colon, and the text after the last one is added below.
        // "dialout:x:20:user1,user2" gives four fields, of which the third is the gid and the
        // fourth the members. "tty:x:5:" also gives four, the last one empty, so a group without
        // members is kept.
        for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos;
             start = colon + 1)
            fields.push_back(line.substr(start, colon - start));
        fields.push_back(line.substr(start));
        // Fewer than four fields means a blank or broken line; skipping it here keeps the reads of
        // fields[2] and fields[3] in range.
        if (fields.size() < 4) continue;
        const std::optional<long> gid = Number(fields[2]);
        if (!gid) continue;
        Group group{fields[0], static_cast<unsigned>(*gid), {}};
        std::istringstream members(fields[3]);
        for (std::string member; std::getline(members, member, ',');)
            if (!member.empty()) group.members.push_back(member);
        groups.push_back(std::move(group));
    }
    return groups;
}

// ---- udev rules

struct RuleFile {
    std::string path;  // as on the machine
    // Lowercased by Rules, so anything searched for in it must be lowercase too. The path keeps
    // its case, as it is shown to the user.
    std::string text;
};

// Collects the .rules files of udev's four folders, by folder in the order given and by name
// within a folder. RuleNaming returns the first match, so this order decides which file a finding
// names.
std::vector<RuleFile> Rules(const std::string& root) {
    std::vector<RuleFile> rules;
    std::set<std::string> seen;  // /lib is often /usr/lib
    for (const char* folder :
         {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"}) {
        std::error_code ec;
        std::vector<std::string> names;
        for (fs::directory_iterator it(root + folder, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            // The length is checked first because size() is unsigned: for a name shorter than six
            // characters, size() - 6 would wrap round to a huge position.
            if (name.size() < 6 || name.compare(name.size() - 6, 6, ".rules") != 0) continue;
            std::string file = root + folder;
            file.append("/").append(name);
            const std::string real = fs::weakly_canonical(file, ec).string();
            // The resolved path is the key, so where /lib links to /usr/lib each file is read once
            // and shown under /usr/lib, the folder visited first. If the path can't be resolved,
            // the unresolved one serves as the key.
            if (!seen.insert(ec ? file : real).second) continue;
            if (std::optional<std::string> text = ReadText(file))
                rules.push_back({std::string(folder) + "/" + name, Lower(*text)});
        }
    }
    return rules;
}

// Whether a rule line names these USB IDs, in either of the spellings udev's
// rules use: the attributes (ATTRS{idVendor}=="1a86", ATTRS{idProduct}==
// "7523"), or the PRODUCT key, idVendor/idProduct/bcdDevice in hex without
// leading zeros ("403/6001/*"), which is how brltty's own rules name the
// adapters it claims. Lines are lowercase here.
bool LineNames(const std::string& line, const std::string& vid, const std::string& pid) {
    // Both IDs must be on the same line. They are given as four lowercase hex digits, the form
    // that rules write in attribute matches.
    if (line.find("idvendor}==\"" + vid) != std::string::npos &&
        line.find("idproduct}==\"" + pid) != std::string::npos)
        return true;
    const auto unpadded = [](const std::string& hex) {
        const std::size_t first = hex.find_first_not_of('0');
        // All zeros must leave one digit: "0403" becomes "403", and "0000" becomes "0", not an
        // empty string.
        return first == std::string::npos ? std::string("0") : hex.substr(first);
    };
    // The slash after the product ID ends the match there. For 0403:6001 the text sought is
    // env{product}=="403/6001/, so a shorter ID such as 600 can't match a rule for 6001.
    return line.find("env{product}==\"" + unpadded(vid) + "/" + unpadded(pid) + "/") !=
           std::string::npos;
}

// The first rule file whose name holds `part` and that names the IDs.
const RuleFile* RuleNaming(const std::vector<RuleFile>& rules, const std::string& part,
                           std::uint16_t vid, std::uint16_t pid) {
    const std::string id = DoctorUsbId(vid, pid);
    // The ID text is taken as four digits, one separator and the product ID, so "1a86:7523" splits
    // into "1a86" and "7523". A change to DoctorUsbId's layout would break this and the other
    // places that cut it at 4 and 5.
    const std::string v = id.substr(0, 4), p = id.substr(5);
    for (const RuleFile& rule : rules) {
        if (rule.path.find(part) == std::string::npos) continue;
        std::istringstream in(rule.text);
        for (std::string line; std::getline(in, line);)
            if (LineNames(line, v, p)) return &rule;
    }
    return nullptr;
}

// A rule that keeps ModemManager off the device with these IDs.
bool ModemManagerIgnores(const std::vector<RuleFile>& rules, std::uint16_t vid, std::uint16_t pid) {
    const std::string id = DoctorUsbId(vid, pid);
    for (const RuleFile& rule : rules) {
        std::istringstream in(rule.text);
        for (std::string line; std::getline(in, line);)
            if (line.find("id_mm_device_ignore}=\"1\"") != std::string::npos &&
                LineNames(line, id.substr(0, 4), id.substr(5)))
                return true;
    }
    return false;
}

// ---- USB devices

struct UsbInterface {
    std::string name;  // "1-1:1.0"
    // -1 stands for an attribute that is missing or can't be parsed, which no real class code can
    // equal.
    int cls = -1;
    int subclass = -1;
    std::string driver;  // "" when none is bound
    // One interface with a terminal is enough for AdaptersWithoutPort to regard the whole device
    // as having its port.
    bool hasTty = false;
};

struct UsbDevice {
    std::string name;  // "1-1"
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::string product;
    std::vector<UsbInterface> interfaces;
};

// Sysfs writes these attributes as bare hex without "0x", so "1a86" is read in base 16 as 6790. A
// missing or unparsable file gives -1, which UsbDevices uses to tell devices from other entries.
int HexAttribute(const fs::path& file) {
    const std::optional<std::string> text = ReadLine(file.string());
    const std::optional<long> value = text ? Number(*text, 16) : std::nullopt;
    return value ? static_cast<int>(*value) : -1;
}

// Whether a terminal sits anywhere under an interface (ttyUSB0 right under
// it, or tty/ttyACM0).
bool HasTty(const fs::path& dir) {
    std::error_code ec;
    // The iterator doesn't follow directory links by default. That matters in sysfs, where links
    // such as "driver" and "subsystem" lead out of the device and could reach another device's
    // terminals.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Entries deeper than level 3 are neither tested nor entered. The two known layouts sit
        // well above that: ttyUSB0 is at depth 0 and tty/ttyACM0 at depth 1.
        if (it.depth() > 3) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = it->path().filename().string();
        // The bare name "tty" is the class folder that holds the terminals, not a terminal, so it
        // doesn't count.
        if (name.rfind("tty", 0) == 0 && name != "tty") return true;
    }
    return false;
}

// Builds the device list from sysfs, with each device's interfaces read from its own folder. Both
// levels are sorted by name, so findings come out in the same order on each run whatever order the
// folders are listed in.
std::vector<UsbDevice> UsbDevices(const std::string& root) {
    std::vector<UsbDevice> devices;
    std::error_code ec;
    for (fs::directory_iterator it(root + "/sys/bus/usb/devices", ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path dir = it->path();
        const int vid = HexAttribute(dir / "idVendor");
        const int pid = HexAttribute(dir / "idProduct");
        // The folder lists interfaces ("1-1:1.0") next to devices ("1-1"). Interfaces have no
        // idVendor or idProduct, so this leaves them out; they are read below as children of their
        // device.
        if (vid < 0 || pid < 0) continue;
        UsbDevice device;
        device.name = dir.filename().string();
        device.vid = static_cast<std::uint16_t>(vid);
        device.pid = static_cast<std::uint16_t>(pid);
        device.product = ReadLine((dir / "product").string()).value_or("");
        std::error_code ec2;
        for (fs::directory_iterator sub(dir, ec2), subEnd; !ec2 && sub != subEnd;
             sub.increment(ec2)) {
            // A colon marks an interface. A hub's folder also holds the devices plugged into it,
            // such as "1-1.2", and endpoint folders such as "ep_00"; neither has a colon, so
            // neither is taken for an interface of this device.
            const std::string name = sub->path().filename().string();
            if (name.find(':') == std::string::npos || !fs::exists(sub->path() / "bInterfaceClass"))
                continue;
            UsbInterface interface;
            interface.name = name;
            interface.cls = HexAttribute(sub->path() / "bInterfaceClass");
            interface.subclass = HexAttribute(sub->path() / "bInterfaceSubClass");
            std::error_code ec3;
            // The link's last part is the driver's name: a target ending in "drivers/ch341" gives
            // "ch341". With no driver bound there is no link, reading it fails and the name stays
            // empty.
            const fs::path driver = fs::read_symlink(sub->path() / "driver", ec3);
            if (!ec3) interface.driver = driver.filename().string();
            interface.hasTty = HasTty(sub->path());
            device.interfaces.push_back(std::move(interface));
        }
        std::sort(device.interfaces.begin(), device.interfaces.end(),
                  [](const UsbInterface& a, const UsbInterface& b) { return a.name < b.name; });
        devices.push_back(std::move(device));
    }
    std::sort(devices.begin(), devices.end(),
              [](const UsbDevice& a, const UsbDevice& b) { return a.name < b.name; });
    return devices;
}

// The CDC-ACM class: a modem-like serial device that cdc_acm drives.
bool IsAcm(const UsbInterface& interface) {
    return interface.cls == 0x02 && interface.subclass == 0x02;
}

// The name in the chip table is preferred to the product text the device reports. With neither,
// the label is just the IDs and the place on the bus, as in "USB 1a86:7523 at 1-1".
std::string DeviceLabel(const UsbDevice& device) {
    std::string label = "USB " + DoctorUsbId(device.vid, device.pid);
    if (const DoctorChip* chip = DoctorFindChip(device.vid, device.pid))
        label += std::string(" (") + chip->name + ")";
    else if (!device.product.empty())
        label += " (" + device.product + ")";
    return label + " at " + device.name;
}

// What the kernel's log holds, as far as this user may read it: /dev/kmsg
// gives one record per read and EAGAIN at its end (a recorded file simply
// ends), and the system log's copy of it. The last MiB of each is plenty
// for a device plugged in this session.
std::string KernelLog(const std::string& root) {
    constexpr std::size_t kTail = 1 << 20;
    std::string log;
    // Without O_NONBLOCK, the read after the last record would wait for the kernel's next message
    // and hang the run. If this user may not open the file, only the system log is used.
    const int fd = ::open((root + "/dev/kmsg").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        char record[8192];
        for (;;) {
            const ssize_t n = ::read(fd, record, sizeof record);
            if (n > 0) {
                log.append(record, static_cast<std::size_t>(n));
                // Cutting only once the text passes 2 MiB, and then down to 1 MiB, avoids moving
                // the whole buffer for each small record. Memory stays bounded however long the
                // log is.
                if (log.size() > 2 * kTail) log.erase(0, log.size() - kTail);
            } else if (n < 0 && (errno == EINTR || errno == EPIPE)) {
                continue;  // EPIPE: records overwritten while reading; read on
            } else {
                break;
            }
        }
        ::close(fd);
    }
    // Opening at the end makes tellg give the file's size. A 3 MiB log is then read from 2 MiB on,
    // and one shorter than 1 MiB from its start.
    std::ifstream in(root + "/var/log/kern.log", std::ios::binary | std::ios::ate);
    if (in) {
        const std::streamoff size = in.tellg();
        in.seekg(size > std::streamoff(kTail) ? size - std::streamoff(kTail) : 0);
        log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return log;
}

// The kernel's note that a program took an interface from its driver, when
// the kernel's log can be read: "usbfs: interface 0 claimed by ch341 while
// 'brltty' sets config #1".
bool KernelBlames(const std::string& root, const std::string& program) {
    const std::string log = KernelLog(root);
    return log.find("usbfs: interface") != std::string::npos &&
           log.find("'" + program + "'") != std::string::npos;
}

// ---- the checks

struct Machine {
    // A reference, so the system must outlive the Machine. DoctorExamineLinux builds the Machine
    // as a local, and it doesn't leave that call.
    const DoctorLinuxSystem& system;
    std::vector<Process> processes;
    std::vector<RuleFile> rules;
};

// Used both when an adapter has been taken and when brltty's rule names one that has no driver, so
// the advice reads the same in either case.
constexpr char kBrlttyFix[] =
    "sudo apt remove brltty (or, to keep it for a braille display: sudo systemctl mask "
    "brltty-udev.service, and copy its udev rule to /etc/udev/rules.d with the adapter's line "
    "removed), then replug the adapter";

// A USB device that looks like a serial adapter but has no port: taken by
// brltty, or no driver bound.
void AdaptersWithoutPort(const Machine& machine, std::vector<DoctorFinding>* findings) {
    const std::string& root = machine.system.root;
    const bool brlttyRuns = Named(machine.processes, "brltty") != nullptr;
    const bool kernelBlames = KernelBlames(root, "brltty");
    for (const UsbDevice& device : UsbDevices(root)) {
        const DoctorChip* chip = DoctorFindChip(device.vid, device.pid);
        // A device counts as serial if the chip table knows its IDs or one of its interfaces is
        // CDC-ACM. The chip table is needed because many adapters use a vendor-specific class that
        // says nothing about serial.
        bool serial = chip != nullptr, tty = false;
        std::string driver;
        for (const UsbInterface& interface : device.interfaces) {
            serial = serial || IsAcm(interface);
            tty = tty || interface.hasTty;
            // The first bound driver in interface order stands for the device; later ones don't
            // replace it.
            if (driver.empty()) driver = interface.driver;
        }
        // Devices that aren't serial, and those that have their port, yield no finding, so a
        // healthy machine adds nothing here.
        if (!serial || tty) continue;
        const std::string label = DeviceLabel(device);
        const RuleFile* rule = RuleNaming(machine.rules, "brltty", device.vid, device.pid);
        if (brlttyRuns || kernelBlames || driver == "usbfs") {
            std::string detail = label + " has no port: brltty took it from its driver";
            if (rule) detail += " (its udev rule " + rule->path + " names this device)";
            findings->push_back({"brltty", DOCTOR_FAIL, label, detail, kBrlttyFix});
            continue;
        }
        std::string detail = label + " looks like a serial adapter, but no driver is bound";
        std::string fix = chip ? std::string("load its driver: sudo modprobe ") + chip->driver +
                                     ", then replug the adapter"
                               : "install the adapter's driver, then replug it";
        // With no driver bound, the rule alone changes the advice: loading a driver wouldn't last
        // if brltty is started again at the next plugging in.
        if (rule) {
            detail += "; brltty's udev rule " + rule->path +
                      " names this device and starts brltty when it is plugged in";
            fix = kBrlttyFix;
        }
        findings->push_back({"driver", DOCTOR_FAIL, label, detail, fix});
    }
}

// The short text for a port's "port" finding. Parts that aren't known are left out, so a USB port
// without IDs or product is just "USB", and a simulated one reads like "virtual (pelmora-sim, pid
// 4242)".
std::string Describe(const ComPortInfo& port) {
    std::string text;
    switch (port.kind) {
        case COM_PORT_USB:
            text = "USB";
            // The IDs are shown only as a pair; one without the other is left out.
            if (port.vid && port.pid) text += " " + DoctorUsbId(*port.vid, *port.pid);
            if (port.product && !port.product->empty()) text += " " + *port.product;
            break;
        case COM_PORT_ONBOARD:
            text = "on-board";
            break;
        case COM_PORT_VIRTUAL:
            text = "virtual";
            if (port.simPid) text += " (pelmora-sim, pid " + std::to_string(*port.simPid) + ")";
            break;
        case COM_PORT_OTHER:
            text = "other";
            break;
    }
    return text;
}

std::string TtyName(const std::string& path) {
    return fs::path(path).filename().string();
}

// Goes by the last part of the path alone and doesn't resolve links, so callers should pass the
// path from the port list.
bool IsAcmPort(const std::string& path) {
    return TtyName(path).rfind("ttyACM", 0) == 0;
}

// ModemManager probes every new ttyACM port with AT commands unless a udev
// rule keeps it off the device.
void ModemManager(const Machine& machine, const std::vector<ComPortInfo>& ports,
                  std::vector<DoctorFinding>* findings) {
    // If ModemManager isn't running, no finding is made, not even an OK one. Otherwise each ttyACM
    // port gets exactly one: OK when a rule covers it, a warning when none does.
    const bool runs = Named(machine.processes, "ModemManager") != nullptr;
    for (const ComPortInfo& port : ports) {
        if (!IsAcmPort(port.path)) continue;
        if (!runs) continue;
        if (port.vid && port.pid && ModemManagerIgnores(machine.rules, *port.vid, *port.pid)) {
            findings->push_back({"modemmanager", DOCTOR_OK, port.path,
                                 "ModemManager runs, and a udev rule keeps it off this device",
                                 ""});
            continue;
        }
        // Placeholders for a port whose IDs aren't known; the user has to put the real ones in.
        // When both are known, the rule is ready to paste.
        std::string rule = "ATTRS{idVendor}==\"VVVV\", ATTRS{idProduct}==\"PPPP\"";
        if (port.vid && port.pid) {
            const std::string id = DoctorUsbId(*port.vid, *port.pid);
            rule = "ATTRS{idVendor}==\"" + id.substr(0, 4) + "\", ATTRS{idProduct}==\"" +
                   id.substr(5) + "\"";
        }
        findings->push_back(
            {"modemmanager", DOCTOR_WARN, port.path,
             "ModemManager runs: it sends AT commands to a new ttyACM port for several seconds "
             "and may hold it",
             "keep it off this device: echo '" + rule +
                 ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee /etc/udev/rules.d/"
                 "70-pelmora-no-modem.rules && sudo udevadm control --reload, then replug it"});
    }
}

// ---- one port

// The device a name stands for, as ComOpen takes it.
std::string PortPath(const DoctorLinuxSystem& system, const std::string& name) {
    // A name with a slash is used as a path as it stands. A bare name is tried in /dev first and
    // then among the virtual ports, so a device in /dev wins over a virtual port of the same name.
    if (name.find('/') != std::string::npos) return name;
    std::error_code ec;
    std::string device = "/dev/" + name;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // found. The stat in ExaminePort then reports that path as not there.
    if (fs::exists(fs::symlink_status(system.root + device, ec))) return device;
    std::string registered = system.virtualDir + "/" + name;
    if (!system.virtualDir.empty() && fs::exists(fs::symlink_status(registered, ec)))
        return registered;
    // Nothing matched, so the /dev path is returned for the finding to name.
    return device;
}

// The device node a path leads to, as named on the machine.
std::string DeviceOf(const std::string& root, const std::string& path) {
    std::error_code ec;
    // Resolves links, then takes the root folder off again: below the root "/tmp/sys", a result of
    // "/tmp/sys/dev/ttyUSB0" becomes "/dev/ttyUSB0". That keeps it comparable with the names in
    // the port list and in /proc. A path that can't be resolved comes back unchanged.
    std::string real = fs::canonical(root + path, ec).string();
    if (ec) return path;
    if (!root.empty() && real.rfind(root, 0) == 0) real.erase(0, root.size());
    return real;
}

const Group* GroupById(const std::vector<Group>& groups, unsigned gid) {
    for (const Group& group : groups)
        if (group.gid == gid) return &group;
    return nullptr;
}

// Gives text such as "root:dialout 0660". The mask keeps at most four octal digits, which fit the
// buffer with their end mark.
std::string ModeText(const struct stat& st, const std::string& owner, const std::string& group) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return owner + ":" + group + " " + mode;
}

// Whether this login may open the port, and if not, what would let it.
void Access(const DoctorLinuxSystem& system, const std::string& path, const struct stat& st,
            std::vector<DoctorFinding>* findings) {
    // Each way through this function adds exactly one finding. ExaminePort relies on that when it
    // looks at the last finding to learn whether access was denied.
    const std::vector<Group> groups = Groups(system.root);
    const Group* group = GroupById(groups, st.st_gid);
    const std::string groupName = group ? group->name : std::to_string(st.st_gid);
    // getpwuid asks the running machine's user database, which says nothing about a system laid
    // out below another root. There the owner is shown as "root" for uid 0 and as a number
    // otherwise.
    const passwd* owner = system.root.empty() ? ::getpwuid(st.st_uid) : nullptr;
    const std::string ownerName = owner            ? owner->pw_name
                                  : st.st_uid == 0 ? "root"
                                                   : std::to_string(st.st_uid);
    const std::string mode = ModeText(st, ownerName, groupName);
    // The groups this process really holds, which the kernel goes by, as opposed to the group
    // file's list consulted further down.
    const bool inProcess =
        std::find(system.groups.begin(), system.groups.end(), st.st_gid) != system.groups.end();
    const unsigned bits = st.st_mode & 0777;
    // A port needs both reading and writing, so both bits must be set in one class. For
    // root:dialout 0660 and a process in dialout, 0660 & 0060 is 0060 and access is granted.
    if (system.uid == 0 || (st.st_uid == system.uid && (bits & 0600) == 0600) ||
        (bits & 0006) == 0006 || (inProcess && (bits & 0060) == 0060)) {
        findings->push_back({"access", DOCTOR_OK, path, mode + ", and you may open it", ""});
        return;
    }
    // The group lacks reading or writing, so joining it wouldn't help and isn't suggested. A mode
    // of 0620 ends here, since 0620 & 0060 is 0020.
    if ((bits & 0060) != 0060) {
        findings->push_back({"access", DOCTOR_FAIL, path, mode + ": only its owner may open it",
                             "run as its owner, or give it to a group with a udev rule "
                             "(GROUP=\"dialout\", MODE=\"0660\")"});
        return;
    }
    // A process gets its groups at login. If the file lists the user but the process lacks the
    // group, the entry is newer than the login, and a new login is enough. This must come before
    // the last finding, which would tell the user to join a group they are already in.
    const bool inFile = group && std::find(group->members.begin(), group->members.end(),
                                           system.user) != group->members.end();
    if (inFile) {
        findings->push_back(
            {"access", DOCTOR_FAIL, path,
             mode + ": you were added to " + groupName + ", but this login began before that",
             "log out and in again (or start a shell in the group: newgrp " + groupName + ")"});
        return;
    }
    // With no known user name, $USER is left in the command for the user's shell to fill in.
    findings->push_back(
        {"access", DOCTOR_FAIL, path, mode + ": you are not in the group " + groupName,
         "sudo usermod -aG " + groupName + " " + (system.user.empty() ? "$USER" : system.user) +
             ", then log out and in again"});
}

// LCK..ttyUSB0 for /dev/ttyUSB0, LCK..pts_3 for /dev/pts/3: as the link
// names its own.
std::string LockName(const std::string& device) {
    std::string name = device;
    if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

long LockHolder(const std::string& file) {
    const std::optional<std::string> text = ReadText(file);
    if (!text || text->empty()) return 0;
    // Lock files hold the pid as text or as a four-byte integer. Linux pids stay below 2^24, so
    // the integer's top byte is zero: the last byte on a little-endian machine, the first on a
    // big-endian one. Pid 1234 is stored as D2 04 00 00, while the text "1234" has no zero byte
    // and goes to strtol.
    if (text->size() == 4 && ((*text)[3] == 0 || (*text)[0] == 0)) {
        int binary = 0;
        std::copy(text->begin(), text->end(), reinterpret_cast<char*>(&binary));
        return binary;
    }
    // strtol skips the leading blanks that padded lock files have, and gives 0 when there is no
    // number, which Alive then rejects.
    return std::strtol(text->c_str(), nullptr, 10);
}

// The pseudo-terminal a master descriptor stands for, from its fdinfo
// ("tty-index:\t3"); -1 when it doesn't say.
long PtyIndex(const fs::path& fdinfo) {
    // Works on a line such as "tty-index:\t3": the first ten characters are the key, and Number
    // skips the tab and returns 3.
    std::istringstream in(ReadText(fdinfo.string()).value_or(""));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("tty-index:", 0) == 0) return Number(line.substr(10)).value_or(-1);
    return -1;
}

// Who holds the port: a lock file naming a live process, an flock, or an
// open descriptor, as far as /proc shows. Returns whether anyone does.
bool Holders(const DoctorLinuxSystem& system, const std::string& path, const std::string& device,
             const struct stat& st, std::vector<DoctorFinding>* findings) {
    const std::string& root = system.root;
    // Pids already reported. It prevents a second finding for the same process and, if it isn't
    // empty at the end, makes the function return true.
    std::set<long> named;
    const std::string fix = "close the program that holds it (or end it: kill PID), then try again";
    // A process is reported once, with the first sign found: a program with both a lock file and
    // an open descriptor appears only for its lock file. The doctor's own process is left out.
    auto Held = [&](long pid, const std::string& how) {
        if (pid == system.self || !named.insert(pid).second) return;
        std::string text = fix;
        text.replace(text.find("PID"), 3, std::to_string(pid));
        findings->push_back({"holder", DOCTOR_FAIL, path, Who(root, pid) + " " + how, text});
    };
    for (const std::string& folder : system.lockFolders) {
        // The lock's name is built from the resolved device, so a port named through a link is
        // looked up under its real name.
        const std::string lock = folder + "/" + LockName(device);
        const long pid = LockHolder(root + lock);
        // A lock file whose process is gone is stale and doesn't count as a holder.
        if (Alive(root, pid)) Held(pid, "holds it through the lock file " + lock);
    }
    // /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; a line
    // with "->" is a waiter, not a holder.
    char id[64];
    // The same form as the file column in /proc/locks: device numbers in hex and the inode in
    // decimal. Major 0, minor 5, inode 87 gives "00:05:87".
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::istringstream locks(ReadText(root + "/proc/locks").value_or(""));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, access, pid, file;
        words >> number >> kind;
        // On a waiter's line the second word is "->", so this comparison drops it along with the
        // other kinds of lock.
        if (kind != "FLOCK") continue;
        words >> advisory >> access >> pid >> file;
        if (file == id)
            if (const std::optional<long> holder = Number(pid))
                Held(*holder, "holds an flock on it");
    }
    // A pseudo-terminal's far end (the program holding its master, such as
    // pelmora-sim) keeps the port open itself without being a rival.
    const std::optional<long> ptyIndex =
        device.rfind("/dev/pts/", 0) == 0 ? Number(device.substr(9)) : std::nullopt;
    long farEnd = 0;
    int hidden = 0;
    std::error_code ec;
    for (fs::directory_iterator it(root + "/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::optional<long> pid = Number(it->path().filename().string());
        if (!pid || *pid == system.self) continue;
        std::error_code ec2;
        fs::directory_iterator fds(it->path() / "fd", ec2);
        if (ec2) {
            // Only refused permission counts as hidden. A process that ended in the meantime also
            // fails here, but has nothing left to hold the port with.
            hidden += ec2 == std::errc::permission_denied;
            continue;
        }
        bool opened = false, master = false;
        for (fs::directory_iterator fdEnd; !ec2 && fds != fdEnd; fds.increment(ec2)) {
            std::error_code ec3;
            const std::string target = fs::read_symlink(fds->path(), ec3).string();
            if (ec3) continue;
            opened = opened || target == device;
            // The descriptor of a master links to ptmx whichever terminal it belongs to, so the
            // link alone can't say which one. The index in fdinfo has to match as well.
            if (ptyIndex && (target == "/dev/ptmx" || target == "/dev/pts/ptmx"))
                master =
                    master || PtyIndex(it->path() / "fdinfo" / fds->path().filename()) == *ptyIndex;
        }
        // Tested before the open descriptor: a simulator that holds the master and also keeps the
        // port itself open is the far end, not a holder.
        if (master)
            farEnd = *pid;
        else if (opened)
            Held(*pid, "has it open");
    }
    // Returning true makes ExaminePort skip the open test, so a port that another program is using
    // isn't opened.
    if (!named.empty()) return true;
    std::string detail = "no other program holds it";
    if (farEnd != 0) detail += " (its far end is " + Who(root, farEnd) + ")";
    if (hidden > 0)
        detail += " (as far as /proc shows: " + std::to_string(hidden) +
                  " processes of other users could not be looked into)";
    findings->push_back({"holder", DOCTOR_OK, path, detail, ""});
    return false;
}

// The adapter's latency timer in ms, -1 when it has none.
int LatencyTimer(const std::string& file) {
    const std::optional<std::string> text = ReadLine(file);
    const std::optional<long> ms = text ? Number(*text) : std::nullopt;
    return ms ? static_cast<int>(*ms) : -1;
}

void OpenTest(const DoctorLinuxSystem& system, const std::string& path, const std::string& device,
              std::vector<DoctorFinding>* findings) {
    const std::string name = TtyName(device);
    const std::string latencyFile =
        system.root + "/sys/bus/usb-serial/devices/" + name + "/latency_timer";
    // Read before the probe runs. An adapter without a timer gives -1; the probe then gets an
    // empty file name and no latency finding is made at the end.
    const int before = LatencyTimer(latencyFile);
    const DoctorProbe probe =
        system.probe(system.root + path, before >= 0 ? latencyFile : "", DoctorRates());
    // This runs only after Holders found nobody, so a busy port here means a holder that /proc
    // didn't show. EBUSY is what an open gets from a terminal in exclusive mode, and EWOULDBLOCK
    // what a non-blocking flock gets when another holds the lock.
    if (probe.exclusive || probe.openError == EBUSY || probe.openError == EWOULDBLOCK) {
        findings->push_back({"holder", DOCTOR_FAIL, path,
                             "another program holds it (the terminal's exclusive flag or an "
                             "flock), which /proc doesn't show to this user",
                             "close the other program using the port, then try again"});
        return;
    }
    if (probe.openError != 0) {
        findings->push_back({"open", DOCTOR_FAIL, path,
                             "the system refuses to open it: " + SystemErrorText(probe.openError),
                             probe.openError == EACCES ? "see the access finding" : ""});
        return;
    }
    if (probe.notTerminal) {
        findings->push_back({"open", DOCTOR_FAIL, path, "not a serial port",
                             "name a port that `pelmora-cli ports` lists"});
        return;
    }
    DoctorJudgeRates(path, probe, findings);
    if (before < 0) return;
    // The value read while the low-latency request was in force counts, since that is what a
    // transfer would get. If the probe has none, the reading from before stands.
    const int after = probe.latencyWhileLow.value_or(before);
    findings->push_back(DoctorLatencyFinding(
        path, after, "and the low-latency request pelmora makes doesn't shorten it",
        "echo 1 | sudo tee /sys/bus/usb-serial/devices/" + name +
            "/latency_timer (until the adapter is replugged; a udev rule ATTR{latency_timer}=\"1\" "
            "keeps it)"));
}

// Runs the checks from the cheapest to the one that opens the port: there at all, what it is, who
// may use it, who holds it, and then the open test if nothing speaks against it.
void ExaminePort(const Machine& machine, const std::string& name,
                 const std::vector<ComPortInfo>& ports, std::vector<DoctorFinding>* findings) {
    const DoctorLinuxSystem& system = machine.system;
    const std::string path = PortPath(system, name);
    struct stat st {};
    // stat follows links, so the owner, mode and inode that Access and Holders use are those of
    // the device itself, not of a link to it.
    if (::stat((system.root + path).c_str(), &st) != 0) {
        // errno is saved at once, because building the strings below could overwrite it.
        const int error = errno;
        findings->push_back({"port", DOCTOR_FAIL, path, "not there: " + SystemErrorText(error),
                             "plug the adapter in and look for its name in `pelmora-cli ports`"});
        return;
    }
    const std::string device = DeviceOf(system.root, path);
    // Matches the path itself or the device both lead to, so a port named through a link is still
    // found in the list.
    const auto listed = std::find_if(ports.begin(), ports.end(), [&](const ComPortInfo& port) {
        return port.path == path || DeviceOf(system.root, port.path) == device;
    });
    findings->push_back({"port", DOCTOR_OK, path,
                         listed != ports.end() ? Describe(*listed) : "not in the port list", ""});
    // The listed entry is passed on, not the name the user gave, because ModemManager tells ttyACM
    // ports by the path's last part and a link may be called anything.
    if (listed != ports.end()) ModemManager(machine, {*listed}, findings);
    const std::size_t before = findings->size();
    Access(system, path, st, findings);
    const bool denied = findings->size() > before && findings->back().level == DOCTOR_FAIL;
    // Holders stands first on purpose: it runs even when access is denied, so the user learns of
    // both obstacles at once. Either one ends the examination before the port is opened.
    if (Holders(system, path, device, st, findings) || denied) return;
    OpenTest(system, path, device, findings);
}

}  // namespace

// Describes the running machine to DoctorExamineLinux. What varies between a real run and a test
// is in this structure: the user, the groups, the folders and the function that probes a port.
DoctorLinuxSystem DoctorThisLinux() {
    DoctorLinuxSystem system;
    system.virtualDir = ComVirtualPortDir();
    system.uid = ::getuid();
    if (const passwd* user = ::getpwuid(system.uid)) system.user = user->pw_name;
    // The first call, with size 0, only asks how many groups there are; the second fills the list.
    // If the second fails or returns a different count, the list isn't used.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) == count)
        system.groups.assign(groups.begin(), groups.end());
    // POSIX leaves open whether getgroups includes the effective group, so it is added here. A
    // duplicate does no harm, since Access only searches the list.
    system.groups.push_back(::getegid());
    system.self = ::getpid();
    system.probe = DoctorProbePort;
    return system;
}

// Gathers the findings in the order they are made and leaves sorting to DoctorExamine. Adapters
// without a port are looked for even when a port is named, because one of them may be the reason
// that port is missing.
std::vector<DoctorFinding> DoctorExamineLinux(const DoctorLinuxSystem& system,
                                              const std::string& port) {
    Machine machine{system, Processes(system.root), Rules(system.root)};
    const std::string& root = system.root;
    // The by-id folder isn't below the root, so it is passed only for the real system; otherwise a
    // test would pick up the links of the machine it runs on.
    const std::vector<ComPortInfo> ports =
        ComListPortInfoFrom((root + "/sys/class/tty").c_str(), "/dev", system.virtualDir.c_str(),
                            root.empty() ? "/dev/serial/by-id" : "");
    std::vector<DoctorFinding> findings;
    AdaptersWithoutPort(machine, &findings);
    if (port.empty()) {
        for (const ComPortInfo& info : ports)
            findings.push_back({"port", DOCTOR_OK, info.path, Describe(info), ""});
        ModemManager(machine, ports, &findings);
    } else {
        ExaminePort(machine, port, ports, &findings);
    }
    return findings;
}

std::vector<DoctorFinding> DoctorExamine(const std::string& port) {
    std::vector<DoctorFinding> findings = DoctorExamineLinux(DoctorThisLinux(), port);
    DoctorSort(&findings);
    return findings;
}
