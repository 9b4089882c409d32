// What every platform's examination shares: the chip table, the order and
// status of findings, and the words for rates and latency.
#include "doctor/doctor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "doctor/machine.h"
#include "doctor/shared.h"
#include "protocol/commands.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

namespace {

// The adapters users plug in most, with the Linux driver whose ID table
// holds each. A device with one of these IDs and no port is a serial
// adapter that something kept from its driver.
constexpr DoctorChip kChips[] = {
    {0x0403, 0x6001, "FT232R", "ftdi_sio", true},  {0x0403, 0x6010, "FT2232", "ftdi_sio", true},
    {0x0403, 0x6011, "FT4232", "ftdi_sio", true},  {0x0403, 0x6014, "FT232H", "ftdi_sio", true},
    {0x0403, 0x6015, "FT-X", "ftdi_sio", true},    {0x10c4, 0xea60, "CP210x", "cp210x", false},
    {0x10c4, 0xea70, "CP2105", "cp210x", false},   {0x10c4, 0xea71, "CP2108", "cp210x", false},
    {0x1a86, 0x7523, "CH340", "ch341", false},     {0x1a86, 0x7522, "CH340K", "ch341", false},
    {0x1a86, 0x5523, "CH341", "ch341", false},     {0x067b, 0x2303, "PL2303", "pl2303", false},
    {0x067b, 0x23a3, "PL2303GC", "pl2303", false},
};

// A latency timer at or below this many ms costs a transfer nothing worth
// telling.
constexpr int kFastLatencyMs = 2;

// The exchanges of a full backup: one reply per chunk of the largest model
// data, plus the connect and the size question. Each reply can wait one
// timer period in the adapter.
constexpr std::uint32_t kBackupExchanges = (MODEL_MAX_SIZE + MODEL_CHUNK - 1) / MODEL_CHUNK + 2;

std::string RateUse(std::uint32_t rate) {
    return rate == XferRate(OP_FIRMWARE_UPDATE) ? "the firmware update" : "backups and restores";
}

}  // namespace

const DoctorChip* DoctorFindChip(std::uint16_t vid, std::uint16_t pid) {
    for (const DoctorChip& chip : kChips)
        if (chip.vid == vid && chip.pid == pid) return &chip;
    return nullptr;
}

std::string DoctorUsbId(std::uint16_t vid, std::uint16_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(vid),
                  static_cast<unsigned>(pid));
    return text;
}

std::vector<std::uint32_t> DoctorRates() {
    std::vector<std::uint32_t> rates = {XferRate(OP_MODEL_DOWNLOAD), XferRate(OP_FIRMWARE_UPDATE)};
    std::sort(rates.begin(), rates.end());
    rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
    return rates;
}

void DoctorJudgeRates(const std::string& port, const DoctorProbe& probe,
                      std::vector<DoctorFinding>* findings) {
    findings->push_back(
        {"open", DOCTOR_OK, port, "opens as a transfer opens it; nothing else holds it", ""});
    std::string made;
    for (const DoctorProbe::Rate& rate : probe.rates) {
        const std::string asked = std::to_string(rate.asked);
        if (rate.error == 0 && ComRateWithinTolerance(rate.asked, rate.actual)) {
            made += (made.empty() ? "" : " and ") + asked;
            continue;
        }
        const std::string offer = rate.error != 0
                                      ? "its driver refuses it"
                                      : "its driver offers " + std::to_string(rate.actual);
        std::string detail = "this cable can't run " + RateUse(rate.asked);
        detail.append(" (").append(asked).append(" bit/s; ").append(offer).append(")");
        findings->push_back({"rate", DOCTOR_FAIL, port, detail,
                             "use an adapter whose chip makes " + asked +
                                 " bit/s within 2 % (an FT232R or a CH340 does)"});
    }
    if (!made.empty())
        findings->push_back({"rate", DOCTOR_OK, port, "its driver makes " + made + " bit/s", ""});
}

DoctorFinding DoctorLatencyFinding(const std::string& port, int ms, const std::string& why,
                                   const std::string& fix) {
    if (ms <= kFastLatencyMs)
        return {"latency", DOCTOR_OK, port,
                "the adapter passes received bytes on within " + std::to_string(ms) + " ms", ""};
    const std::uint32_t seconds = (kBackupExchanges * static_cast<std::uint32_t>(ms) + 500) / 1000;
    return {"latency", DOCTOR_WARN, port,
            "the adapter holds received bytes up to " + std::to_string(ms) +
                " ms (its latency timer), " + why + ": that adds about " + std::to_string(seconds) +
                " s to a full backup",
            fix};
}

void DoctorSort(std::vector<DoctorFinding>* findings) {
    std::stable_sort(
        findings->begin(), findings->end(),
        [](const DoctorFinding& a, const DoctorFinding& b) { return a.level > b.level; });
}

int DoctorStatus(const std::vector<DoctorFinding>& findings, bool portNamed) {
    DoctorLevel worst = DOCTOR_OK;
    for (const DoctorFinding& finding : findings) worst = std::max(worst, finding.level);
    if (worst == DOCTOR_FAIL) return portNamed ? 2 : 1;
    return worst == DOCTOR_WARN ? 1 : 0;
}

const char* DoctorLevelName(DoctorLevel level) {
    switch (level) {
        case DOCTOR_WARN:
            return "warn";
        case DOCTOR_FAIL:
            return "fail";
        case DOCTOR_OK:
            break;
    }
    return "ok";
}
