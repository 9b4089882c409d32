// The open test on Linux: the link's own examination (ComExamine), its
// outcome put as the doctor's findings take it.
#include "doctor/probe_linux.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial.h"

DoctorProbe DoctorProbePort(const std::string& device, const std::string& latencyFile,
                            const std::vector<std::uint32_t>& rates) {
    const ComExamination found = ComExamine(device, rates, latencyFile);
    DoctorProbe probe;
    const ComFailure& failure = found.failure;
    // A file or device that takes no terminal request is no serial port,
    // whichever step asked first.
    if (failure.step != COM_STEP_NONE && failure.code == ENOTTY) {
        probe.notTerminal = true;
        return probe;
    }
    switch (failure.step) {
        case COM_STEP_NONE:
            break;
        case COM_STEP_LOCK:
            // A lock file naming a live process, or another's flock.
            probe.openError = failure.holder != 0 ? EBUSY : failure.code;
            return probe;
        case COM_STEP_OPEN:
            // The open refused for another's exclusive hold, or the flag
            // found set (root passes it at the open).
            probe.openError = failure.code;
            probe.exclusive = failure.code == EBUSY;
            return probe;
        default:
            probe.openError = failure.code != 0 ? failure.code : EIO;
            return probe;
    }
    for (const ComRateTrial& trial : found.rates)
        probe.rates.push_back({trial.asked, trial.error, trial.actual});
    if (found.latencyWhileLow) {
        const std::string& text = *found.latencyWhileLow;
        int ms = 0;
        if (std::from_chars(text.data(), text.data() + text.size(), ms).ec == std::errc())
            probe.latencyWhileLow = ms;
    }
    return probe;
}
