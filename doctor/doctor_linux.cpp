// The doctor on Linux: the machine read into a record (read_linux.cpp), the
// open test run where the record lets it (probe_linux.cpp), the record
// judged (linux_view.cpp).
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "doctor/doctor.h"
#include "doctor/machine.h"
#include "doctor/probe_linux.h"
#include "doctor/shared.h"
#include "serial/serial.h"

DoctorLinuxSystem DoctorThisLinux() {
    DoctorLinuxSystem system;
    system.virtualDir = ComVirtualPortDir();
    system.uid = ::getuid();
    // An ID without a password entry gives null, and the name is then left unset.
    if (const passwd* user = ::getpwuid(system.uid)) system.user = user->pw_name;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) == count)
        system.groups.assign(groups.begin(), groups.end());
    // getgroups may leave out the effective group, so it is added here; a duplicate does no harm,
    // as the access check only searches the list.
    system.groups.push_back(::getegid());
    system.self = ::getpid();
    system.probe = DoctorProbePort;
    return system;
}

std::vector<DoctorFinding> DoctorExamineLinux(const DoctorLinuxSystem& system,
                                              const std::string& port) {
    DoctorLinuxRecord record = DoctorReadLinux(system, port);
    // False without a named port, so the dereference below is sound. A port that is missing,
    // barred to this login or seen to be held isn't opened either; its probe stays unset and the
    // judge skips the open test.
    if (DoctorLinuxMayOpen(record)) {
        DoctorPortRecord& named = *record.port;
        named.probe = system.probe(system.root + named.path, named.latencyFile, DoctorRates());
    }
    return DoctorJudgeLinux(record);
}

std::vector<DoctorFinding> DoctorExamine(const std::string& port) {
    // Findings arrive in the order they were made; sorting them worst first is left to this
    // function.
    std::vector<DoctorFinding> findings = DoctorExamineLinux(DoctorThisLinux(), port);
    DoctorSort(&findings);
    return findings;
}
