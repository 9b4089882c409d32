/*
 * Words one list of findings in two ways, as lines for a person or as a JSON array, and takes the
 * exit status from that same list. DoctorCommand examines once, prints the form asked for and
 * returns the status.
 */
#include "cli/doctor.h"

#include <cstdio>
#include <string>
#include <vector>

#include "appcore/reasons.h"
#include "cli/console.h"
#include "cli/ports.h"
#include "doctor/doctor.h"

std::string DoctorText(const std::vector<DoctorFinding>& findings) {
    std::string text;
    int counts[3] = {};
    for (const DoctorFinding& finding : findings) {
        // The level is used as an index, so its values must stay within 0 to 2; another level
        // needs a larger array.
        ++counts[finding.level];
        std::string line = DoctorLevelName(finding.level);
        // Pads the level to four columns, so "ok" lines up with "fail"; a longer name would be
        // cut.
        line.resize(4, ' ');
        line += "  " + finding.check + "  ";
        if (!finding.port.empty()) line += Shown(finding.port) + ": ";
        text += line + Shown(finding.detail) + "\n";
        if (!finding.fix.empty()) text += "      fix: " + Shown(finding.fix) + "\n";
    }
    const auto count = [](int n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // Only the number 1 takes the singular: "0 warnings", "1 warning".
    return text + count(counts[DOCTOR_FAIL], "to fix", "to fix") + ", " +
           count(counts[DOCTOR_WARN], "warning", "warnings") + ", " +
           count(counts[DOCTOR_OK], "ok", "ok") + "\n";
}

std::string DoctorJson(const std::vector<DoctorFinding>& findings) {
    std::string text = "[";
    // The first object follows a bare newline and later ones a comma, so none trails; an empty
    // list gives "[]".
    const char* separator = "\n";
    for (const DoctorFinding& finding : findings) {
        text += separator;
        separator = ",\n";
        text += "  {\"check\": " + JsonString(finding.check) +
                ", \"level\": " + JsonString(DoctorLevelName(finding.level)) +
                ", \"port\": " + JsonString(finding.port) +
                ", \"detail\": " + JsonString(finding.detail) +
                ", \"fix\": " + JsonString(finding.fix) + "}";
    }
    return text + (findings.empty() ? "]\n" : "\n]\n");
}

int DoctorCommand(const std::string& port, bool json) {
    const std::vector<DoctorFinding> findings = DoctorExamine(port);
    WriteText(stdout, json ? DoctorJson(findings) : DoctorText(findings));
    // The status also depends on whether a port was named; AddDoctor then passes it through
    // CheckStdout, which notices a failed write.
    return DoctorStatus(findings, !port.empty());
}
