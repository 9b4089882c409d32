// What the doctor reads of a machine, kept apart from what it makes of it.
// On each platform a reader collects what the system says into plain
// records (on Linux from the files below a root folder, so that a test can
// lay out a system of its own; on Windows from the registry and SetupAPI),
// and pure functions turn the records into findings, touching nothing: every
// verdict can be checked on a record that a test writes. The open test is
// the one step that touches a port, and it can be replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "doctor/doctor.h"
#include "serial/serial.h"

// What opening a port as a transfer would, and asking its driver for the
// rates, found. The port is closed again and its settings restored.
struct DoctorProbe {
    // The system's error number for the open (errno, or GetLastError on
    // Windows); 0 when it opened.
    int openError = 0;
    // Another program had set the terminal's exclusive flag: the open was
    // refused with EBUSY, or (for root, whom the flag doesn't stop) the flag
    // was found set.
    bool exclusive = false;
    // It opened, but is no serial port (the terminal requests were refused).
    bool notTerminal = false;
    struct Rate {
        std::uint32_t asked = 0;
        int error = 0;             // the driver refused the rate: the system's error number
        std::uint32_t actual = 0;  // what the driver settled on, when it didn't refuse
    };
    std::vector<Rate> rates;
    // Linux: the adapter's latency timer (ms) while the driver held the
    // low-latency request a transfer makes; nothing when the driver refused
    // the request or has no timer to read.
    std::optional<int> latencyWhileLow;
};

// The opener: device path, the latency timer's sysfs file ("" when none)
// and the rates to try in turn.
using DoctorProber =
    std::function<DoctorProbe(const std::string& device, const std::string& latencyFile,
                              const std::vector<std::uint32_t>& rates)>;

// The Linux machine the doctor looks at. Every system file is read below
// root ("" for the machine itself): root/sys, root/proc, root/etc/group,
// root/dev, root/run/lock, root/usr/lib/udev/rules.d and so on, laid out as
// on a real system (sysfs's links included). Ports are named as on the
// machine ("/dev/ttyUSB0"), whatever the root.
struct DoctorLinuxSystem {
    std::string root;
    std::string virtualDir;  // where stand-in devices register their ports (not below root)
    std::string user;        // this login's name
    unsigned uid = 0;
    std::vector<unsigned> groups;  // this process's groups, the primary one included
    long self = 0;                 // this process, which holds nothing
    // Where lock files are looked for, below root: the link's own folders.
    std::vector<std::string> lockFolders = ComLockFolders();
    DoctorProber probe;  // the open test
};

// The machine as it is.
DoctorLinuxSystem DoctorThisLinux();

// ---- The Linux record: what the reader found, as plain data.

struct DoctorProcess {
    long pid = 0;
    std::string name;  // as the kernel keeps it (comm); "" when it can't be read
};

struct DoctorGroup {
    std::string name;
    unsigned gid = 0;
    std::vector<std::string> members;
};

struct DoctorRuleFile {
    std::string path;  // as on the machine
    std::string text;  // lowercased
};

struct DoctorUsbInterface {
    std::string name;  // "1-1:1.0"
    int cls = -1;
    int subclass = -1;
    std::string driver;  // "" when none is bound
    bool hasTty = false;
};

struct DoctorUsbDevice {
    std::string name;  // "1-1"
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::string product;
    std::vector<DoctorUsbInterface> interfaces;
};

// A port of the port list, and whether its device node is there: sysfs
// lists what the kernel has, /dev what this system (or container) offers.
struct DoctorListedPort {
    ComPortInfo info;
    bool node = true;
};

// What stood at one lock file's path, and whether the process it names lives
// (by the link's own test on the machine itself, by root/proc below a root).
struct DoctorLockFile {
    std::string path;  // as on the machine
    ComLock lock;
    bool alive = false;
};

// The port named: where its name leads, what its node is, and who may hold it.
struct DoctorPortRecord {
    std::string name;  // as given
    std::string path;  // the device the name stands for, as ComOpen takes it
    // When the name would have been a registered virtual port's, but the
    // folder of virtual ports isn't trusted: why, and the folder at fault.
    ComPortDirFault virtualIgnored = COM_PORT_DIR_OK;
    std::string virtualCulprit;
    int statError = 0;  // why the path can't be looked at; 0 when it can
    unsigned mode = 0;  // st_mode
    unsigned uid = 0;
    unsigned gid = 0;
    std::string ownerName;  // the owner's login name, where the reader knows it
    // A terminal: a character device of the tty class (or a pseudo-terminal),
    // or a port the port list names.
    bool terminal = false;
    std::string device;  // the node the path leads to, links followed, as on the machine
    std::optional<ComPortInfo> listed;  // its entry in the port list
    std::vector<DoctorLockFile> locks;
    std::vector<long> flocks;   // processes holding an flock on the node
    std::vector<long> openers;  // processes with the node open
    long farEnd = 0;            // a pseudo-terminal's master holder, which is no rival
    int hiddenProcesses = 0;    // processes whose descriptors could not be looked into
    // A USB adapter's latency timer: its sysfs file ("" when none) and its
    // value before the open test.
    std::string latencyFile;
    std::optional<int> latencyBefore;
    std::optional<DoctorProbe> probe;  // the open test, when it ran
};

// What couldn't be read, and why.
struct DoctorUnread {
    std::string what;  // a path, as on the machine
    int code = 0;      // the system's error number
};

struct DoctorLinuxRecord {
    // This login.
    std::string user;
    unsigned uid = 0;
    std::vector<unsigned> groups;
    long self = 0;
    std::vector<DoctorProcess> processes;
    // /proc is mounted with hidepid: other users' processes aren't listed.
    bool procHidesOthers = false;
    std::vector<DoctorGroup> groupFile;
    std::vector<DoctorRuleFile> rules;
    std::vector<DoctorUsbDevice> usb;
    // The kernel log's notes that a program took a USB interface from its
    // driver ("usbfs: interface 0 claimed by ch341 while 'brltty' sets ...").
    std::vector<std::string> usbfsClaims;
    std::vector<DoctorListedPort> ports;
    std::optional<DoctorPortRecord> port;  // when a port was named
    std::vector<DoctorUnread> unread;
};

// Reads the machine into a record: everything but the open test. `port` is
// a name as ComOpen takes it, or "" for none.
DoctorLinuxRecord DoctorReadLinux(const DoctorLinuxSystem& system, const std::string& port);

// Whether the record lets the open test run: the port named is a terminal
// that this login may open and that nothing seen holds.
bool DoctorLinuxMayOpen(const DoctorLinuxRecord& record);

// The findings a record gives; unsorted. Touches nothing.
std::vector<DoctorFinding> DoctorJudgeLinux(const DoctorLinuxRecord& record);

// DoctorExamine on Linux over the given system: the record read, the open
// test run where the record lets it, the findings judged; unsorted.
std::vector<DoctorFinding> DoctorExamineLinux(const DoctorLinuxSystem& system,
                                              const std::string& port);

// One device as Windows's SetupAPI describes it.
struct DoctorWinDevice {
    std::string hardwareId;   // its first hardware ID, "USB\VID_1A86&PID_7523&REV_0264"
    std::string name;         // its friendly name or description
    bool portsClass = false;  // a device of the Ports class
    std::string portName;     // "COM3", when its registry key names one
    unsigned problem = 0;     // its Configuration Manager problem code, 0 for none
    std::optional<std::uint32_t> latencyTimer;  // an FTDI port's LatencyTimer value (ms)
};

// Findings from what the registry and SetupAPI say: the port list as the
// link reads it (ComListPortInfo: each port is described as `ports -v`
// describes it), the devices, and an open test for a named port.
// Platform-free, so any system can check it on recorded data; unsorted.
std::vector<DoctorFinding> DoctorExamineWindows(const std::string& port,
                                                const std::vector<ComPortInfo>& listed,
                                                const std::vector<DoctorWinDevice>& devices,
                                                const DoctorProber& probe);

// The Windows problem code that means no driver is installed.
inline constexpr unsigned DOCTOR_CM_PROB_FAILED_INSTALL = 28;

// Puts the findings in order, worst first (stable).
void DoctorSort(std::vector<DoctorFinding>* findings);
