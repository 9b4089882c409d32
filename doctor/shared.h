// What the platforms' examinations share: the serial chips known by their
// USB IDs, the rates a port must make, and the findings an open test and a
// latency timer give. Private to doctor/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doctor/doctor.h"
#include "doctor/machine.h"

// A USB-serial chip by its IDs, with the Linux driver whose table holds it.
struct DoctorChip {
    std::uint16_t vid;
    std::uint16_t pid;
    const char* name;    // "CH340"
    const char* driver;  // "ch341"
    bool ftdi;           // has the FTDI latency timer
};

// The chip with these IDs; nullptr for one the table doesn't know.
const DoctorChip* DoctorFindChip(std::uint16_t vid, std::uint16_t pid);

// "1a86:7523"
std::string DoctorUsbId(std::uint16_t vid, std::uint16_t pid);

// The rates the operations run at, slowest first.
std::vector<std::uint32_t> DoctorRates();

// The findings of an open test that opened the port: that it opened, then
// the rates. (Why an open failed is worded by each platform: the error
// numbers are its own.)
void DoctorJudgeRates(const std::string& port, const DoctorProbe& probe,
                      std::vector<DoctorFinding>* findings);

// The finding for an adapter that holds received bytes up to ms
// milliseconds; why says why pelmora can't shorten it, fix where to.
DoctorFinding DoctorLatencyFinding(const std::string& port, int ms, const std::string& why,
                                   const std::string& fix);
