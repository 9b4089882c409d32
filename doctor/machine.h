// Seams of the doctor for tests: each platform's examination over a system
// that a test lays out (a folder tree standing for / on Linux, recorded
// devices on Windows) and an open test it can replace.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "doctor/doctor.h"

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
    // Where lock files are looked for, below root (the link's own folders
    // on the machine itself).
    std::vector<std::string> lockFolders = {"/run/lock", "/var/lock"};
    DoctorProber probe;  // the open test
};

// The machine as it is.
DoctorLinuxSystem DoctorThisLinux();

// DoctorExamine on Linux over the given system; unsorted.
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

// Findings from what the registry and SetupAPI say: the port map's names,
// the devices, and an open test for a named port. Platform-free, so any
// system can check it on recorded data; unsorted.
std::vector<DoctorFinding> DoctorExamineWindows(const std::string& port,
                                                const std::vector<std::string>& registryPorts,
                                                const std::vector<DoctorWinDevice>& devices,
                                                const DoctorProber& probe);

// The Windows problem code that means no driver is installed.
inline constexpr unsigned DOCTOR_CM_PROB_FAILED_INSTALL = 28;

// Puts the findings in order, worst first (stable).
void DoctorSort(std::vector<DoctorFinding>* findings);
