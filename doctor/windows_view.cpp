// The doctor's findings on Windows, from what the link's port list (the
// registry's port map, with what the Ports class says of each port) and
// SetupAPI say. Kept apart from the reading (doctor_win32.cpp), so recorded
// devices can be judged on any system.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appcore/portwords.h"
#include "doctor/doctor.h"
#include "doctor/machine.h"
#include "doctor/shared.h"
#include "platform/errortext.h"

namespace {

// Win32 error codes an open of a port gives (winerror.h).
constexpr int kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND: no such port
constexpr int kAccessDenied = 5;  // ERROR_ACCESS_DENIED: another program has it open

// Works on its own copy, byte by byte. The cast to unsigned char is needed because std::toupper
// has undefined behaviour for a negative char, which a non-ASCII byte in a device name can be.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Reads exactly four hex digits after the first occurrence of tag. The offsets 4 and 8 assume a
// four-character, upper-case tag. In "USB\VID_1A86&PID_7523" the tag VID_ is at 4, so the digits
// span 8 to 11 and the text must hold at least 12 characters.
std::optional<std::uint16_t> IdAfter(const std::string& upperId, const char* tag) {
    const std::size_t at = upperId.find(tag);
    if (at == std::string::npos || upperId.size() < at + 8) return std::nullopt;
    std::uint16_t value = 0;
    const char* begin = upperId.data() + at + 4;
    const auto [stop, error] = std::from_chars(begin, begin + 4, value, 16);
    // from_chars stops quietly at the first character that isn't a hex digit, so "1A8&" would
    // parse as 0x1A8; the stop test rejects such short IDs.
    if (error != std::errc() || stop != begin + 4) return std::nullopt;
    return value;
}

// known tells IDs that were read from a pair of zeros that only means nothing was found.
struct Ids {
    std::uint16_t vid = 0, pid = 0;
    bool known = false;
};

// Both IDs must parse; with only one of them the result is the same as with none.
Ids IdsOf(const DoctorWinDevice& device) {
    const std::string id = Upper(device.hardwareId);
    const std::optional<std::uint16_t> vid = IdAfter(id, "VID_"), pid = IdAfter(id, "PID_");
    if (!vid || !pid) return {};
    return {*vid, *pid, true};
}

// Gives, for example, "USB Serial (USB 1a86:7523)"; without a name the hardware ID takes its
// place, and without readable IDs the bracket is left out.
std::string Label(const DoctorWinDevice& device) {
    const Ids ids = IdsOf(device);
    std::string label = device.name.empty() ? device.hardwareId : device.name;
    if (ids.known) label += " (USB " + DoctorUsbId(ids.vid, ids.pid) + ")";
    return label;
}

// Ignores case, so a port typed as "com3" matches "COM3".
bool SameName(const std::string& a, const std::string& b) {
    return Upper(a) == Upper(b);
}

// A device worth a word: a serial chip by its IDs, or a port.
bool Serial(const DoctorWinDevice& device) {
    const Ids ids = IdsOf(device);
    // A known chip counts even when portsClass is false; the known test keeps the zero IDs of an
    // unreadable hardware ID out of the table lookup.
    return device.portsClass || (ids.known && DoctorFindChip(ids.vid, ids.pid));
}

// Callers test for a nonzero problem first; a device with code 0 would be reported here as failed.
void Problem(const DoctorWinDevice& device, std::vector<DoctorFinding>* findings) {
    const std::string where = device.portName.empty() ? Label(device) : device.portName;
    if (device.problem == DOCTOR_CM_PROB_FAILED_INSTALL) {
        findings->push_back({"driver", DOCTOR_FAIL, where,
                             Label(device) + " has no driver installed, so it has no COM port",
                             "install the adapter's driver (from its chip's maker), then replug "
                             "it"});
        return;
    }
    findings->push_back({"driver", DOCTOR_FAIL, where,
                         Label(device) + ": Windows reports problem code " +
                             std::to_string(device.problem) + " for it",
                         "open Device Manager, read the device's status, and reinstall its "
                         "driver or replug it"});
}

// A device without a latency value adds no finding.
void Latency(const DoctorWinDevice& device, std::vector<DoctorFinding>* findings) {
    if (!device.latencyTimer) return;
    findings->push_back(DoctorLatencyFinding(
        device.portName.empty() ? Label(device) : device.portName,
        static_cast<int>(std::min<std::uint32_t>(*device.latencyTimer, 255)),
        "which Windows keeps for every program",
        "Device Manager -> the port -> Port Settings -> Advanced -> Latency Timer: 1 ms"));
}

// A failed open adds exactly one finding. Error codes are tested before notTerminal, and the rates
// are judged only when neither reports trouble.
void OpenTest(const std::string& port, const DoctorProber& probe,
              std::vector<DoctorFinding>* findings) {
    const DoctorProbe result = probe(port, "", DoctorRates());
    if (result.openError == kAccessDenied) {
        findings->push_back({"holder", DOCTOR_FAIL, port, "another program has it open",
                             "close the program using the port, then try again"});
    } else if (result.openError == kFileNotFound) {
        // DoctorExamineWindows recognises a missing port by the check name "port" given here, so
        // the two must stay in step.
        findings->push_back({"port", DOCTOR_FAIL, port, "not there",
                             "plug the adapter in and look for its name in `pelmora-cli ports`"});
    } else if (result.openError != 0) {
        findings->push_back({"open", DOCTOR_FAIL, port,
                             "the system refuses to open it: " + SystemErrorText(result.openError),
                             ""});
    } else if (result.notTerminal) {
        findings->push_back({"open", DOCTOR_FAIL, port, "not a serial port",
                             "name a port that `pelmora-cli ports` lists"});
    } else {
        DoctorJudgeRates(port, result, findings);
    }
}

}  // namespace

// With an empty port, describes each listed port without calling probe; with a name, runs the open
// test on that port alone. Devices with a problem and no port name come first in both cases.
std::vector<DoctorFinding> DoctorExamineWindows(const std::string& port,
                                                const std::vector<ComPortInfo>& listed,
                                                const std::vector<DoctorWinDevice>& devices,
                                                const DoctorProber& probe) {
    std::vector<DoctorFinding> findings;
    // Devices that can't have a port: named whatever port was asked about.
    for (const DoctorWinDevice& device : devices)
        if (Serial(device) && device.problem != 0 && device.portName.empty())
            Problem(device, &findings);
    // Returns the first match, as a pointer into devices, or nullptr. Devices without a port name
    // are passed over.
    const auto deviceOf = [&](const std::string& name) -> const DoctorWinDevice* {
        for (const DoctorWinDevice& device : devices)
            if (!device.portName.empty() && SameName(device.portName, name)) return &device;
        return nullptr;
    };
    if (port.empty()) {
        for (const ComPortInfo& info : listed) {
            const std::string& name = info.path;
            const DoctorWinDevice* device = deviceOf(name);
            findings.push_back({"port", DOCTOR_OK, name, PortDescription(info), ""});
            // No device is reported twice: the loop at the top takes only those without a port
            // name, and deviceOf finds only those with one.
            if (device && device->problem != 0) Problem(*device, &findings);
            if (device) Latency(*device, &findings);
        }
        return findings;
    }
    const auto mapped = std::find_if(listed.begin(), listed.end(), [&](const ComPortInfo& info) {
        return SameName(info.path, port);
    });
    const DoctorWinDevice* device = deviceOf(port);
    // An index rather than an iterator, since OpenTest's additions may reallocate the vector. With
    // one portless device reported, at is 1: the open test's findings start there, and the port
    // line inserted later at 1 moves them behind it.
    const std::size_t at = findings.size();
    OpenTest(port, probe, &findings);
    const bool gone =
        std::any_of(findings.begin() + static_cast<std::ptrdiff_t>(at), findings.end(),
                    [](const DoctorFinding& f) { return f.check == "port"; });
    // A port outside the map may still open (some virtual ports aren't
    // listed there): the open test says whether it is there. A listed one
    // is described as the port list describes it.
    if (!gone)
        findings.insert(
            findings.begin() + static_cast<std::ptrdiff_t>(at),
            {"port", DOCTOR_OK, port,
             mapped != listed.end() ? PortDescription(*mapped)
                                    : (device ? Label(*device) : "not in the system's port list"),
             ""});
    // Runs even when the port is gone, so a driver problem that may explain the failed open is
    // still shown.
    if (device && device->problem != 0) Problem(*device, &findings);
    if (device) Latency(*device, &findings);
    return findings;
}
