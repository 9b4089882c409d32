// The doctor's judge on Linux: findings from the record the reader made
// (read_linux.cpp). Pure: it reads nothing of the machine, so every verdict
// is tested on a record a test writes.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "appcore/portwords.h"
#include "doctor/doctor.h"
#include "doctor/machine.h"
#include "doctor/shared.h"
#include "platform/errortext.h"
#include "serial/serial.h"

namespace {

std::string ProcessName(const DoctorLinuxRecord& record, long pid) {
    for (const DoctorProcess& process : record.processes)
        if (process.pid == pid) return process.name;
    return "";
}

bool Runs(const DoctorLinuxRecord& record, const std::string& name) {
    return std::any_of(record.processes.begin(), record.processes.end(),
                       [&](const DoctorProcess& process) { return process.name == name; });
}

std::string Who(const DoctorLinuxRecord& record, long pid) {
    const std::string name = ProcessName(record, pid);
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

// ---- udev rules

// Whether a rule line names these USB IDs, in either of the spellings udev's
// rules use: the attributes (ATTRS{idVendor}=="1a86", ATTRS{idProduct}==
// "7523"), or the PRODUCT key, idVendor/idProduct/bcdDevice in hex without
// leading zeros ("403/6001/*"), which is how brltty's own rules name the
// adapters it claims. Lines are lowercase here.
bool LineNames(const std::string& line, const std::string& vid, const std::string& pid) {
    if (line.find("idvendor}==\"" + vid) != std::string::npos &&
        line.find("idproduct}==\"" + pid) != std::string::npos)
        return true;
    const auto unpadded = [](const std::string& hex) {
        const std::size_t first = hex.find_first_not_of('0');
        return first == std::string::npos ? std::string("0") : hex.substr(first);
    };
    return line.find("env{product}==\"" + unpadded(vid) + "/" + unpadded(pid) + "/") !=
           std::string::npos;
}

// The first rule file whose name holds `part` and that names the IDs.
const DoctorRuleFile* RuleNaming(const std::vector<DoctorRuleFile>& rules, const std::string& part,
                                 std::uint16_t vid, std::uint16_t pid) {
    const std::string id = DoctorUsbId(vid, pid);
    const std::string v = id.substr(0, 4), p = id.substr(5);
    for (const DoctorRuleFile& rule : rules) {
        if (rule.path.find(part) == std::string::npos) continue;
        std::istringstream in(rule.text);
        for (std::string line; std::getline(in, line);)
            if (LineNames(line, v, p)) return &rule;
    }
    return nullptr;
}

// A rule that keeps ModemManager off the device with these IDs.
bool ModemManagerIgnores(const std::vector<DoctorRuleFile>& rules, std::uint16_t vid,
                         std::uint16_t pid) {
    const std::string id = DoctorUsbId(vid, pid);
    for (const DoctorRuleFile& rule : rules) {
        std::istringstream in(rule.text);
        for (std::string line; std::getline(in, line);)
            if (line.find("id_mm_device_ignore}=\"1\"") != std::string::npos &&
                LineNames(line, id.substr(0, 4), id.substr(5)))
                return true;
    }
    return false;
}

// ---- USB devices

// The CDC-ACM class: a modem-like serial device that cdc_acm drives.
bool IsAcm(const DoctorUsbInterface& interface) {
    return interface.cls == 0x02 && interface.subclass == 0x02;
}

std::string DeviceLabel(const DoctorUsbDevice& device) {
    std::string label = "USB " + DoctorUsbId(device.vid, device.pid);
    if (const DoctorChip* chip = DoctorFindChip(device.vid, device.pid))
        label += std::string(" (") + chip->name + ")";
    else if (!device.product.empty())
        label += " (" + device.product + ")";
    return label + " at " + device.name;
}

// The kernel's note that a program took an interface from its driver:
// "usbfs: interface 0 claimed by ch341 while 'brltty' sets config #1".
bool KernelBlames(const DoctorLinuxRecord& record, const std::string& program) {
    return std::any_of(record.usbfsClaims.begin(), record.usbfsClaims.end(),
                       [&](const std::string& line) {
                           return line.find("'" + program + "'") != std::string::npos;
                       });
}

constexpr char kBrlttyFix[] =
    "sudo apt remove brltty (or, to keep it for a braille display: sudo systemctl mask "
    "brltty-udev.service, and copy its udev rule to /etc/udev/rules.d with the adapter's line "
    "removed), then replug the adapter";

// A USB device that looks like a serial adapter but has no port: taken by
// brltty, or no driver bound. `level` is what such a device weighs: it
// stands in the way of the machine's ports, but only beside a port named.
void AdaptersWithoutPort(const DoctorLinuxRecord& record, DoctorLevel level,
                         std::vector<DoctorFinding>* findings) {
    const bool brlttyRuns = Runs(record, "brltty");
    const bool kernelBlames = KernelBlames(record, "brltty");
    for (const DoctorUsbDevice& device : record.usb) {
        const DoctorChip* chip = DoctorFindChip(device.vid, device.pid);
        bool serial = chip != nullptr, tty = false;
        std::string driver;
        for (const DoctorUsbInterface& interface : device.interfaces) {
            serial = serial || IsAcm(interface);
            tty = tty || interface.hasTty;
            if (driver.empty()) driver = interface.driver;
        }
        if (!serial || tty) continue;
        const std::string label = DeviceLabel(device);
        const DoctorRuleFile* rule = RuleNaming(record.rules, "brltty", device.vid, device.pid);
        if (brlttyRuns || kernelBlames || driver == "usbfs") {
            std::string detail = label + " has no port: brltty took it from its driver";
            if (rule) detail += " (its udev rule " + rule->path + " names this device)";
            findings->push_back({"brltty", level, label, detail, kBrlttyFix});
            continue;
        }
        std::string detail = label + " looks like a serial adapter, but no driver is bound";
        std::string fix = chip ? std::string("load its driver: sudo modprobe ") + chip->driver +
                                     ", then replug the adapter"
                               : "install the adapter's driver, then replug it";
        if (rule) {
            detail += "; brltty's udev rule " + rule->path +
                      " names this device and starts brltty when it is plugged in";
            fix = kBrlttyFix;
        }
        findings->push_back({"driver", level, label, detail, fix});
    }
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsAcmPort(const std::string& path) {
    return BaseName(path).rfind("ttyACM", 0) == 0;
}

// A word for a shell, as one argument whatever it holds: a name from the
// group file or a path may hold anything, and a fix is pasted as it stands.
std::string ShellWord(const std::string& word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string("_-.,:/@%+=").find(c) != std::string::npos;
    });
    if (plain) return word;
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// ModemManager probes every new ttyACM port with AT commands unless a udev
// rule keeps it off the device.
void ModemManager(const DoctorLinuxRecord& record, const ComPortInfo& port,
                  std::vector<DoctorFinding>* findings) {
    if (!IsAcmPort(port.path) || !Runs(record, "ModemManager")) return;
    if (port.vid && port.pid && ModemManagerIgnores(record.rules, *port.vid, *port.pid)) {
        findings->push_back({"modemmanager", DOCTOR_OK, port.path,
                             "ModemManager runs, and a udev rule keeps it off this device", ""});
        return;
    }
    std::string rule = "ATTRS{idVendor}==\"VVVV\", ATTRS{idProduct}==\"PPPP\"";
    if (port.vid && port.pid) {
        const std::string id = DoctorUsbId(*port.vid, *port.pid);
        rule = "ATTRS{idVendor}==\"" + id.substr(0, 4) + "\", ATTRS{idProduct}==\"" + id.substr(5) +
               "\"";
    }
    findings->push_back(
        {"modemmanager", DOCTOR_WARN, port.path,
         "ModemManager runs: it sends AT commands to a new ttyACM port for several seconds "
         "and may hold it",
         "keep it off this device: echo '" + rule +
             ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' | sudo tee /etc/udev/rules.d/"
             "70-pelmora-no-modem.rules && sudo udevadm control --reload, then replug it"});
}

// ---- one port

const DoctorGroup* GroupById(const std::vector<DoctorGroup>& groups, unsigned gid) {
    for (const DoctorGroup& group : groups)
        if (group.gid == gid) return &group;
    return nullptr;
}

// Whether this login may open the port, and if not, what would let it.
DoctorFinding Access(const DoctorLinuxRecord& record, const DoctorPortRecord& port) {
    const DoctorGroup* group = GroupById(record.groupFile, port.gid);
    const std::string groupName = group ? group->name : std::to_string(port.gid);
    const std::string ownerName = !port.ownerName.empty() ? port.ownerName
                                  : port.uid == 0         ? "root"
                                                          : std::to_string(port.uid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", port.mode & 07777);
    const std::string text = ownerName + ":" + groupName + " " + mode;
    const bool inProcess =
        std::find(record.groups.begin(), record.groups.end(), port.gid) != record.groups.end();
    const unsigned bits = port.mode & 0777;
    const std::string& path = port.path;
    if (record.uid == 0 || (port.uid == record.uid && (bits & 0600) == 0600) ||
        (bits & 0006) == 0006 || (inProcess && (bits & 0060) == 0060))
        return {"access", DOCTOR_OK, path, text + ", and you may open it", ""};
    if ((bits & 0060) != 0060)
        return {"access", DOCTOR_FAIL, path, text + ": only its owner may open it",
                "run as its owner, or give it to a group with a udev rule "
                "(GROUP=\"dialout\", MODE=\"0660\")"};
    const bool inFile = group && std::find(group->members.begin(), group->members.end(),
                                           record.user) != group->members.end();
    if (inFile)
        return {"access", DOCTOR_FAIL, path,
                text + ": you were added to " + groupName + ", but this login began before that",
                "log out and in again (or start a shell in the group: newgrp " +
                    ShellWord(groupName) + ")"};
    return {"access", DOCTOR_FAIL, path, text + ": you are not in the group " + groupName,
            "sudo usermod -aG " + ShellWord(groupName) + " " +
                (record.user.empty() ? "\"$USER\"" : ShellWord(record.user)) +
                ", then log out and in again"};
}

// The processes seen to hold the port, each once, this process left out.
std::vector<std::pair<long, std::string>> SeenHolders(const DoctorLinuxRecord& record,
                                                      const DoctorPortRecord& port) {
    std::vector<std::pair<long, std::string>> held;
    std::set<long> named;
    const auto add = [&](long pid, const std::string& how) {
        if (pid != record.self && named.insert(pid).second) held.emplace_back(pid, how);
    };
    for (const DoctorLockFile& file : port.locks)
        if (file.lock.kind == COM_LOCK_FILE && file.alive)
            add(file.lock.pid, "holds it through the lock file " + file.path);
    for (const long pid : port.flocks) add(pid, "holds an flock on it");
    for (const long pid : port.openers) add(pid, "has it open");
    return held;
}

void Locks(const DoctorPortRecord& port, std::vector<DoctorFinding>* findings) {
    for (const DoctorLockFile& file : port.locks) {
        if (file.lock.kind == COM_LOCK_NOT_FILE) {
            findings->push_back(
                {"lock", DOCTOR_WARN, port.path,
                 std::string(ComPlantedKind(file.lock.type)) +
                     " stands under the port's lock name " + file.path +
                     ": it is no lock and holds no port (a transfer clears it away where it may, "
                     "and else holds the port by flock and the exclusive flag alone)",
                 "remove it (sudo rm " + ShellWord(file.path) + ") and find out who put it there"});
        } else if (file.lock.kind == COM_LOCK_UNREADABLE) {
            findings->push_back({"lock", DOCTOR_WARN, port.path,
                                 "the lock file " + file.path +
                                     " can't be read: " + SystemErrorText(file.lock.code) +
                                     "; a transfer takes it for stale",
                                 "remove it if no program of another user is using the port"});
        }
    }
}

// One holder verdict for the port: those /proc shows, else what the open
// test met, else whether /proc could show everything.
void Holders(const DoctorLinuxRecord& record, const DoctorPortRecord& port,
             std::vector<DoctorFinding>* findings) {
    const std::string fix = "close the program that holds it (or end it: kill PID), then try again";
    const auto held = SeenHolders(record, port);
    for (const auto& [pid, how] : held) {
        std::string text = fix;
        text.replace(text.find("PID"), 3, std::to_string(pid));
        findings->push_back({"holder", DOCTOR_FAIL, port.path, Who(record, pid) + " " + how, text});
    }
    if (!held.empty()) return;
    if (port.probe && (port.probe->exclusive || port.probe->openError == EBUSY ||
                       port.probe->openError == EWOULDBLOCK)) {
        findings->push_back({"holder", DOCTOR_FAIL, port.path,
                             "another program holds it (the terminal's exclusive flag or an "
                             "flock), which /proc doesn't show to this user",
                             "close the other program using the port, then try again (a flag "
                             "left by a program that ended goes when the adapter is replugged)"});
        return;
    }
    // Where /proc hides other users' processes altogether, what it shows
    // says nothing of theirs. (Where it only keeps their descriptors to
    // them, their flocks and lock files are still seen, and the open test
    // meets their exclusive flag: only a plain open could go unseen, and
    // that is said beside the verdict.)
    if (record.procHidesOthers) {
        findings->push_back({"holder", DOCTOR_WARN, port.path,
                             "no program of yours holds it, but /proc hides other users' "
                             "processes (it is mounted with hidepid), so a program of theirs "
                             "may have it open unseen",
                             "run pelmora-cli doctor as root to see every holder"});
        return;
    }
    std::string detail = "no other program holds it";
    if (port.farEnd != 0) detail += " (its far end is " + Who(record, port.farEnd) + ")";
    if (port.hiddenProcesses > 0)
        detail += " (as far as /proc shows: " + std::to_string(port.hiddenProcesses) +
                  " processes of other users could not be looked into)";
    findings->push_back({"holder", DOCTOR_OK, port.path, detail, ""});
}

void OpenTest(const DoctorPortRecord& port, std::vector<DoctorFinding>* findings) {
    const DoctorProbe& probe = *port.probe;
    const std::string& path = port.path;
    if (probe.exclusive || probe.openError == EBUSY || probe.openError == EWOULDBLOCK) return;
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
    if (!port.latencyBefore) return;
    const int after = probe.latencyWhileLow.value_or(*port.latencyBefore);
    const std::string name = BaseName(port.device);
    findings->push_back(DoctorLatencyFinding(
        path, after, "and the low-latency request pelmora makes doesn't shorten it",
        "echo 1 | sudo tee " + ShellWord("/sys/bus/usb-serial/devices/" + name + "/latency_timer") +
            " (until the adapter is replugged; a udev rule ATTR{latency_timer}=\"1\" keeps it)"));
}

// Why the folder of virtual ports was passed over, in words.
std::string DirFaultText(ComPortDirFault fault) {
    switch (fault) {
        case COM_PORT_DIR_NOT_FOLDER:
            return "it is a symbolic link or no folder";
        case COM_PORT_DIR_NOT_OURS:
            return "another user owns it";
        case COM_PORT_DIR_SHARED:
            return "other users may reach into it";
        case COM_PORT_DIR_MISSING:
        case COM_PORT_DIR_OK:
            break;
    }
    return "it can't be found";
}

// A named port that can't be looked at: missing, or the list's without a node.
DoctorFinding Missing(const DoctorPortRecord& port) {
    if (port.virtualIgnored != COM_PORT_DIR_OK)
        return {"port", DOCTOR_FAIL, port.path,
                "not there: " + SystemErrorText(port.statError) + "; " + port.name +
                    " is registered in the folder of virtual ports " + port.virtualCulprit +
                    ", which is ignored: " + DirFaultText(port.virtualIgnored),
                "start pelmora-sim as yourself (its ports are yours alone), or name the port's "
                "device"};
    if (port.listed)
        return {"port", DOCTOR_FAIL, port.path,
                "the kernel has this port, but there is no device node " + port.path +
                    " (inside a container, the device must be passed in)",
                "pass the device into the container, or run where the adapter is plugged in"};
    return {"port", DOCTOR_FAIL, port.path, "not there: " + SystemErrorText(port.statError),
            "plug the adapter in and look for its name in `pelmora-cli ports`"};
}

void ExaminePort(const DoctorLinuxRecord& record, const DoctorPortRecord& port,
                 std::vector<DoctorFinding>* findings) {
    if (port.statError != 0) {
        findings->push_back(Missing(port));
        return;
    }
    if (!port.terminal) {
        findings->push_back({"port", DOCTOR_FAIL, port.path, "not a serial port",
                             "name a port that `pelmora-cli ports` lists"});
        return;
    }
    findings->push_back({"port", DOCTOR_OK, port.path,
                         port.listed ? PortDescription(*port.listed) : "not in the port list", ""});
    if (port.listed) ModemManager(record, *port.listed, findings);
    const DoctorFinding access = Access(record, port);
    findings->push_back(access);
    Locks(port, findings);
    Holders(record, port, findings);
    if (port.probe) OpenTest(port, findings);
}

}  // namespace

bool DoctorLinuxMayOpen(const DoctorLinuxRecord& record) {
    if (!record.port) return false;
    const DoctorPortRecord& port = *record.port;
    return port.statError == 0 && port.terminal && Access(record, port).level == DOCTOR_OK &&
           SeenHolders(record, port).empty();
}

std::vector<DoctorFinding> DoctorJudgeLinux(const DoctorLinuxRecord& record) {
    std::vector<DoctorFinding> findings;
    // Beside a port that is there, an adapter elsewhere without its port is
    // no reason that port can't be used; beside one that is missing, it may
    // well be that very adapter.
    const bool portThere = record.port && record.port->statError == 0;
    AdaptersWithoutPort(record, portThere ? DOCTOR_WARN : DOCTOR_FAIL, &findings);
    if (!record.port) {
        for (const DoctorListedPort& listed : record.ports) {
            if (!listed.node) {
                findings.push_back({"port", DOCTOR_FAIL, listed.info.path,
                                    "the kernel has this port, but there is no device node " +
                                        listed.info.path +
                                        " (inside a container, the device must be passed in)",
                                    "pass the device into the container, or run where the "
                                    "adapter is plugged in"});
                continue;
            }
            findings.push_back(
                {"port", DOCTOR_OK, listed.info.path, PortDescription(listed.info), ""});
        }
        for (const DoctorListedPort& listed : record.ports)
            ModemManager(record, listed.info, &findings);
    } else {
        ExaminePort(record, *record.port, &findings);
    }
    return findings;
}
