// What the doctor's test files share: an open test that reports what a test
// sets (and counts its calls), and findings as text for a failure message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doctor/doctor.h"
#include "doctor/machine.h"

// Stands in for the open test. Unless the result says otherwise, the port
// opens and the driver makes every rate asked for.
struct FakeProbe {
    int calls = 0;
    DoctorProbe result;
    std::vector<std::string> latencyFiles;  // as each call was given

    DoctorProber Prober() {
        return [this](const std::string&, const std::string& latencyFile,
                      const std::vector<std::uint32_t>& rates) {
            ++calls;
            latencyFiles.push_back(latencyFile);
            DoctorProbe probe = result;
            if (probe.openError == 0 && probe.rates.empty())
                for (const std::uint32_t rate : rates) probe.rates.push_back({rate, 0, rate});
            return probe;
        };
    }
};

// One line per finding: "fail access [/dev/ttyUSB0] detail | fix".
inline std::string FindingsText(const std::vector<DoctorFinding>& findings) {
    std::string text;
    for (const DoctorFinding& f : findings)
        text += std::string(DoctorLevelName(f.level)) + " " + f.check + " [" + f.port + "] " +
                f.detail + " | " + f.fix + "\n";
    return text;
}
