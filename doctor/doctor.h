// Why a serial port is missing or won't open, and what to do about it.
//
// The doctor looks and never touches: it reads the system's own records
// (on Linux sysfs, /proc, the group file and udev's rule folders; on Windows
// the registry's port map and SetupAPI's devices), and opens a port only
// when nothing else holds it, as a transfer would, to ask its driver for the
// line rates and put everything back. It never writes a byte to a port and
// never changes the system: a fix is a command or a step for the user to
// take, never one it runs.
//
// Each finding is words for a person, made here once; pelmora-cli prints
// them as lines or as JSON.
#pragma once

#include <string>
#include <vector>

enum DoctorLevel : int {
    DOCTOR_OK = 0,    // looked at and found usable
    DOCTOR_WARN = 1,  // works, but worse than it should (or may be disturbed)
    DOCTOR_FAIL = 2,  // stands in the way
};

struct DoctorFinding {
    // What was looked at, a fixed word: "port", "usb", "brltty", "driver",
    // "modemmanager", "access", "holder", "open", "rate", "latency".
    std::string check;
    DoctorLevel level = DOCTOR_OK;
    std::string port;    // the port or USB device it concerns; "" for the machine
    std::string detail;  // what was found
    std::string fix;     // what the user can do about it; "" when nothing is to do

    bool operator==(const DoctorFinding&) const = default;
};

// Examines this machine. Without a port: every serial port the port list
// shows, the USB devices that look like serial adapters but have no port,
// and what may disturb new ports. With one (a name as ComOpen takes it):
// the same for that port, then who may use it, who holds it, and - when
// nothing does - whether its driver makes the operations' rates and takes
// the low-latency request. Worst first; findings of one level keep the order
// they were found in.
std::vector<DoctorFinding> DoctorExamine(const std::string& port);

// The exit status for a run: 2 when a port was named and a finding fails,
// 1 when a warning (or, without a port, a failure) stands, else 0.
int DoctorStatus(const std::vector<DoctorFinding>& findings, bool portNamed);

// "ok", "warn", "fail".
const char* DoctorLevelName(DoctorLevel level);
