// The serial link: one open port, exact byte counts, fixed time-outs.
//
// This header is the folder's interface, with trace.h for whoever installs a
// trace sink. The other headers are not: failure.h, lock_posix.h,
// registry_posix.h, driver_posix.h and claim_posix.h are the backends' own
// (pelmora-sim borrows driver_posix.h's rate request for a real port it
// serves), and testing.h and testing_win32.h are seams for the tests.
//
// Every call but ComOpen takes the record that ComOpen returned. A record
// belongs to the one thread that opened it. Beside the platform handle the
// link keeps only a table of the ports open in this process, so that a
// program that must end at once can still let go of them (ComReleaseAll).
//
// Statuses: ComWrite and ComRead return 0 when every byte moved and -1 for
// any failure (a failed system call, a short transfer, a time-out, a hang-up).
// Nothing is retried here and nothing is purged on failure: the port stays
// open and usable, and retrying is the protocol's business.
//
// Read time-outs, for a read of N bytes (the COM_..._MS constants below):
//   - success as soon as N bytes are in;
//   - failure COM_READ_BASE_MS + N * COM_READ_PER_BYTE_MS after the read
//     began;
//   - failure when more than COM_INTER_BYTE_MS pass between two bytes after
//     the first;
//   - a hang-up (adapter unplugged, other end closed) fails the read at once.
// Bytes that arrived before a failure are not reported to the caller (the
// trace hears of them).
//
// A read may take in more than it was asked for; the link keeps the rest, in
// order, for the next reads, which take from it first. Those bytes count as
// in when the read that takes them begins, so its time-outs are the ones
// above as if they had waited in the driver. A read they satisfy succeeds
// even after a hang-up that came later: they arrived before it. ComPurge
// discards them with the driver's queues, and once ComLineLost or a failed
// call has found the line gone, no read returns them.
//
// Write time-out, in total: COM_WRITE_PER_BYTE_MS for each byte plus
// COM_WRITE_BASE_MS.
//
// No call shows a message, logs or throws. What the last failure on the
// calling thread was is kept as codes (ComLastFailure) for callers that tell
// a person why. What each call did to the port goes to the calling
// thread's trace sink, when one is installed (serial/trace.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The time-outs above, in milliseconds, for every backend: Win32 hands them to
// the driver, the others keep the deadlines themselves (the browser's link
// passes each wait's length to its JavaScript half).
inline constexpr std::uint32_t COM_READ_BASE_MS = 3000;
inline constexpr std::uint32_t COM_READ_PER_BYTE_MS = 1;
inline constexpr std::uint32_t COM_INTER_BYTE_MS = 1000;
inline constexpr std::uint32_t COM_WRITE_PER_BYTE_MS = 1000;
inline constexpr std::uint32_t COM_WRITE_BASE_MS = 1;

// One open port. Opaque: each platform backend defines it.
struct COMPORT;

// Win32 codes for the stop bits and parity arguments; the system always
// passes ONESTOPBIT and NOPARITY.
enum : std::uint8_t { COM_ONESTOPBIT = 0, COM_ONE5STOPBITS = 1, COM_TWOSTOPBITS = 2 };
enum : std::uint8_t {
    COM_NOPARITY = 0,
    COM_ODDPARITY = 1,
    COM_EVENPARITY = 2,
    COM_MARKPARITY = 3,
    COM_SPACEPARITY = 4
};

// Opens and configures a port for exclusive use: raw 8-bit data, no flow
// control of any kind, DTR and RTS held inactive, both directions purged.
// On POSIX a port held by another program through a lock file (LCK..name in
// /run/lock or /var/lock, naming a live process) or exclusively (TIOCEXCL,
// which binds root here too) is refused; while the port is open this
// process holds such a lock where it may write one. Closing undoes what
// opening changed beyond the descriptor (the exclusive flag, the driver's
// latency setting, the lock file).
// The name is the one the port list shows. On POSIX a bare name such as
// "ttyUSB0" means /dev/ttyUSB0, or else the virtual port of that name
// (ComVirtualPortDir, when ComCheckVirtualPortDir trusts it), and a path is
// used as given. Returns nullptr when the port is missing, taken, or refuses
// a setting (a rate the driver can't produce included); nothing is left open
// then.
COMPORT* ComOpen(const char* name, std::uint32_t baudRate, std::uint8_t byteSize,
                 std::uint8_t stopBits, std::uint8_t parity);

// ComOpen with the lock folders given (most preferred first) instead of
// ComLockFolders(), for a caller with folders of its own (a test's). A
// system without lock files ignores them.
COMPORT* ComOpenLockingIn(const std::vector<std::string>& lockFolders, const char* name,
                          std::uint32_t baudRate, std::uint8_t byteSize, std::uint8_t stopBits,
                          std::uint8_t parity);

// Whether a driver that settled on `actual` runs the rate `asked`. Drivers
// round to what their clock divides to; 2 % is what a UART receiver
// tolerates, so ComOpen refuses a port whose driver lands further away, and
// a cable is judged by the same rule wherever it is checked.
constexpr bool ComRateWithinTolerance(std::uint32_t asked, std::uint32_t actual) {
    const std::int64_t off = std::int64_t(actual) - std::int64_t(asked);
    return (off < 0 ? -off : off) * 50 <= std::int64_t(asked);
}

// Closes the port and frees the record; the record is invalid afterwards.
void ComClose(COMPORT* port);

// For a program about to end without closing its ports (a second Ctrl-C):
// undoes for every port this process has open what ComClose would, but for
// the close itself: the exclusive hold (which would otherwise outlive the
// process and keep ordinary users out), the driver's latency setting and the
// lock file. Safe to call from any thread, even while another thread uses
// the ports, and from a signal handler; the ports stay open for the
// process's end to close.
void ComReleaseAll();

int ComWrite(COMPORT* port, const std::uint8_t* data, std::uint32_t count);
int ComRead(COMPORT* port, std::uint8_t* dest, std::uint32_t count);

// Discards what was received but not read and what is queued but not sent.
// A failed purge is not reported.
void ComPurge(COMPORT* port);

// True when the line is gone for good: the adapter was unplugged or the far
// end closed. Nothing will pass through this record again; every read and
// write fails at once, so a caller that would retry should stop instead.
bool ComLineLost(COMPORT* port);

// How the last failed Com call on this thread went wrong. Callers that tell a
// person why compose their text from these codes: the step, the kind, the
// system's error number, the device (ComPortPath) and, for a port held
// through a lock file, the holder (ComFailure below).
enum ComStep : int {
    COM_STEP_NONE = 0,      // no Com call has failed on this thread
    COM_STEP_SETTINGS,      // ComOpen's frame arguments or rate, refused before any open
    COM_STEP_LOCK,          // another holder: a lock file naming a live process, or flock
    COM_STEP_OPEN,          // opening the device (or making the link's record for it)
    COM_STEP_CLAIM,         // taking the terminal for this process alone (TIOCEXCL)
    COM_STEP_QUEUES,        // sizing the driver's queues (SetupComm)
    COM_STEP_GET_SETTINGS,  // reading the line's settings
    COM_STEP_SET_SETTINGS,  // applying the line's settings
    COM_STEP_RATE,          // the driver refused the line rate
    COM_STEP_RATE_INEXACT,  // the driver settled on a rate more than 2 % away from the one asked
    COM_STEP_RATE_KEPT,     // the driver refused the rate and kept the one the port had
    COM_STEP_MODEM_LINES,   // holding DTR and RTS inactive
    COM_STEP_PURGE,         // purging both directions
    COM_STEP_TIMEOUTS,      // setting the driver's time-outs (SetCommTimeouts)
    COM_STEP_EVENTS,        // setting the driver's event mask (SetCommMask)
    COM_STEP_READ,
    COM_STEP_WRITE,
};

enum ComErrorKind : int {
    COM_NO_ERROR = 0,  // no Com call has failed on this thread
    COM_SYSTEM_ERROR,  // a system call failed: the code says why
    COM_TIMED_OUT,     // a read or write ran out of time (code 0)
    // The line went away during a read or write: the far end hung up, or the
    // device is gone (an adapter pulled). The code is the system's
    // number when a call said so, else 0.
    COM_HUNG_UP,
};

// The last failure of a Com call on this thread, as codes; every field is
// 0 (COM_STEP_NONE, COM_NO_ERROR) when none has failed.
struct ComFailure {
    ComStep step = COM_STEP_NONE;
    ComErrorKind kind = COM_NO_ERROR;
    // The system's error number (errno on POSIX, GetLastError on Windows); 0
    // for a time-out and for a hang-up that no call named.
    int code = 0;
    // When a ComOpen failed because another process holds the port through a
    // lock file: that process's ID.
    long holder = 0;
    // When a ComOpen failed at COM_STEP_RATE_INEXACT or COM_STEP_RATE_KEPT:
    // the rate the driver holds the port at instead of the one asked.
    std::uint32_t driverRate = 0;
};

// The calling thread's last failure. The lock holder and the driver's rate
// are only a failed ComOpen's: both are 0 again once a ComOpen succeeds, and
// the holder once one gets past the lock files.
ComFailure ComLastFailure();

// The device a port name stands for, as ComOpen opens it: a path as given;
// a bare name is the device of that name in /dev, or else the registered
// virtual port of that name where the folder of virtual ports is trusted.
std::string ComPortPath(const char* name);

// The serial ports this machine offers, as full names: sorted as text,
// duplicates kept, never empty (a platform default when nothing is found).
// Placeholder UARTs with no chip behind them are left out.
std::vector<std::string> ComListPorts();

// What stands behind a port.
enum ComPortKind : int {
    COM_PORT_OTHER = 0,  // nothing more is known (the default entry included)
    COM_PORT_USB,        // a USB adapter
    COM_PORT_ONBOARD,    // a UART of the machine's own (on Linux: one the serial core drives)
    COM_PORT_VIRTUAL,    // a stand-in device's registered port (POSIX only)
};

// One port of the list with what the system tells of its hardware. A fact the
// system doesn't give is left empty (std::nullopt); a string is the system's
// own, byte for byte, so it may hold anything (control characters included).
struct ComPortInfo {
    std::string path;  // as ComListPorts names it
    ComPortKind kind = COM_PORT_OTHER;
    // A USB adapter's IDs and its own strings (manufacturer, product, serial
    // number), where it has them.
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    // Linux: the name under /dev/serial/by-id that udev made for the device,
    // which stays the same across replugging and reboots.
    std::optional<std::string> byId;
    // A virtual port that pelmora-sim registered: the sim's process ID.
    std::optional<long> simPid;
    // Windows: the name Device Manager shows ("USB Serial Port (COM3)") and
    // the device's first hardware ID ("FTDIBUS\COMPORT&VID_0403&PID_6001").
    std::optional<std::string> friendlyName;
    std::optional<std::string> hardwareId;

    bool operator==(const ComPortInfo&) const = default;
};

// The ports of ComListPorts, the same ones in the same order, each with what
// the system tells of it. Reading these facts never fails: what can't be
// read is left empty.
std::vector<ComPortInfo> ComListPortInfo();

// ComListPortInfo over given places, for a caller that looks at a system
// laid out elsewhere (pelmora-cli doctor below a root folder): the terminal
// entries of a sysfs "class/tty" folder (those with a "device" link), named
// as devDir/<name>, the live symlinks in virtualDir where
// ComCheckVirtualPortDir trusts it, named by their own path, and byIdDir for
// /dev/serial/by-id ("" for none). A terminal's device link is resolved and
// its folders walked up as in /sys/devices. (POSIX only.)
std::vector<ComPortInfo> ComListPortInfoFrom(const char* sysClassTty, const char* devDir,
                                             const char* virtualDir, const char* byIdDir);

// The same ports by the short names a port list in a window shows, sorted as
// text: on POSIX the kernel's name for a device ("ttyUSB0") and the
// registered name of a virtual port ("sim1"), each of which ComOpen
// takes as it is; on Windows the names themselves ("COM3").
std::vector<std::string> ComListPortNames();

// The per-user folder where a stand-in device registers its port as a symlink
// for the port list: $XDG_RUNTIME_DIR/pelmora/ports, or /tmp/pelmora-<uid>/ports
// when XDG_RUNTIME_DIR is unset. Not created here.
std::string ComVirtualPortDir();

// What keeps a folder of virtual ports from being trusted (POSIX only).
enum ComPortDirFault : int {
    COM_PORT_DIR_OK = 0,
    COM_PORT_DIR_MISSING,     // it can't be found (no stand-in device has run)
    COM_PORT_DIR_NOT_FOLDER,  // a symbolic link, or something else that isn't a folder
    COM_PORT_DIR_NOT_OURS,    // another user owns it
    COM_PORT_DIR_SHARED,      // its group or other users have permission bits on it
};

// Whether the folder of virtual ports `dir` (ComVirtualPortDir) may be
// trusted: a port found there is offered in the list and opened by its bare
// name, so whoever can place a link there gets what is meant for the TX.
// Trusted when it and the folder above it ($XDG_RUNTIME_DIR/pelmora,
// /tmp/pelmora-<uid>) are real folders, not links, owned by this user, with no
// permission bits for the group or other users. The port list, the bare-name
// lookup and pelmora-sim's registration all ask this one check. *culprit,
// when given, is set to the folder at fault.
ComPortDirFault ComCheckVirtualPortDir(const std::string& dir, std::string* culprit = nullptr);

// The device a bare or full port name stands for, as ComPortPath finds it,
// on a system laid out below `root` ("" for this machine): a bare name is
// /dev/<name> when root/dev/<name> is there, or else <virtualDir>/<name>
// where ComCheckVirtualPortDir trusts virtualDir. When the name would have
// been the virtual folder's but the folder isn't trusted, *ignored (when
// given) says why and *culprit names the folder at fault; otherwise *ignored
// is COM_PORT_DIR_OK. (POSIX only.)
std::string ComPortPathIn(const char* name, const std::string& root, const std::string& virtualDir,
                          ComPortDirFault* ignored = nullptr, std::string* culprit = nullptr);

// ---- What holds a port on POSIX, for ComOpen and for whoever examines a
// port without moving bytes through it (pelmora-cli doctor), so that both
// judge a port by the same rules.

// The lock folders ComOpen uses, most preferred first: /run/lock and
// /var/lock. (Defined on every system, so that ComOpen can name them.)
std::vector<std::string> ComLockFolders();

// The name of the lock file for the device node at `device`, a path with no
// symbolic link left in it: LCK..ttyUSB0 for /dev/ttyUSB0, LCK..pts_3 for
// /dev/pts/3.
std::string ComLockFileName(const std::string& device);

// What stands at a lock file's path.
enum ComLockKind : int {
    COM_LOCK_NONE = 0,    // nothing
    COM_LOCK_FILE,        // a regular file; pid is whom it names
    COM_LOCK_NOT_FILE,    // a FIFO, device, folder, symbolic link or socket: it holds no port
    COM_LOCK_UNREADABLE,  // it can't be looked at or read; code says why. It holds no port.
};

struct ComLock {
    ComLockKind kind = COM_LOCK_NONE;
    // A lock file's process: its decimal ID (blanks around it allowed) or
    // the oldest programs' binary int, from 1 to the system's pid_max. 0
    // when the file names none (any other text, a number that is cut or out
    // of range, a file longer than a few dozen bytes): the lock is stale.
    long pid = 0;
    unsigned type = 0;  // the file's type bits (S_IFMT of its lstat)
    int code = 0;       // COM_LOCK_UNREADABLE: the system's error number
};

// Reads the lock file at path. Never blocks and never reads more than a few
// dozen bytes: only a regular file is opened (O_NONBLOCK, O_NOFOLLOW,
// O_NOCTTY), and only when the opened file is the one looked at, so nothing
// another user plants under a lock's name can hang or flood the reader.
ComLock ComReadLock(const std::string& path);

// What a COM_LOCK_NOT_FILE is, by its type bits (ComLock::type), as the trace
// and the doctor name it: "a FIFO", "a device", "a folder", "a symbolic
// link", "a socket", or "something else".
const char* ComPlantedKind(unsigned type);

// Whether a lock's process lives: the signal test, which counts another
// user's process too (it answers EPERM for it), even where /proc hides it.
bool ComProcessAlive(long pid);

// What claiming a port as ComOpen claims it, then asking its driver for
// rates, found.
struct ComRateTrial {
    std::uint32_t asked = 0;
    int error = 0;             // the driver refused the rate: the system's error number
    std::uint32_t actual = 0;  // what it settled on, when it didn't refuse
};

struct ComExamination {
    // Why the claim failed, as ComLastFailure tells a failed ComOpen (step
    // COM_STEP_NONE when the port was claimed).
    ComFailure failure;
    std::vector<ComRateTrial> rates;
    // The text of latencyFile read while the driver held the low-latency
    // request a transfer makes; nothing when there was no file to read.
    std::optional<std::string> latencyWhileLow;
};

// For a caller that examines a port rather than moving bytes through it:
// claims the device at `device` with ComOpen's own steps in ComOpen's order
// (the lock files asked, but none made or cleared; the open, the exclusive
// flag and flock, DTR and RTS dropped, raw mode), asks the driver for each rate in turn and reads
// back what it settled on, makes the low-latency request ComOpen makes and reads latencyFile (""
// for none) while it stands; then puts back the line's settings, rate and driver flags, lets go of
// the claim and closes. Writes nothing to the line and purges nothing. (POSIX only.)
ComExamination ComExamine(const std::string& device, const std::vector<std::uint32_t>& rates,
                          const std::string& latencyFile,
                          const std::vector<std::string>& lockFolders = ComLockFolders());

// pelmora-sim registers its port there as this prefix and the lowest number
// that no running sim holds ("sim1", "sim2", ...): a name short enough for
// the window's port box. Beside the link it keeps its process ID in a file
// of its own (ComSimPidFileName), which the port list reads back
// (ComPortInfo::simPid); the list shows only links, so the file isn't a port.
inline constexpr char COM_SIM_PORT_PREFIX[] = "sim";
inline std::string ComSimPidFileName(const std::string& portName) {
    return "." + portName + ".pid";
}
