// What scripts/wine-test hands the Windows tests: the COM port that Wine maps
// to a running pelmora-sim, and the Windows paths of the sim's output files.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The variable's value; fails the calling test when it is unset, so a run
// without a sim behind it can't pass by accident.
inline std::string WineTestEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        ADD_FAILURE() << name << " is not set: run these tests through scripts/wine-test";
        return {};
    }
    return value;
}

#define WINE_TEST_ENV(var, name)               \
    const std::string var = WineTestEnv(name); \
    if (var.empty()) return

// Wine on a pseudo-terminal can't do all a Windows serial driver does: it
// has no modem lines to report DTR and RTS from, reports a fixed XON limit,
// and doesn't hold device handles exclusively. Tests of those skip under Wine.
inline bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The sim writes its output file when the transfer's last frame comes in,
// which may be just after the program under test has its answer.
inline std::vector<std::uint8_t> WaitForFile(const std::string& path) {
    for (int i = 0; i < 40; ++i) {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            if (!bytes.empty()) return bytes;
        }
        Sleep(100);
    }
    ADD_FAILURE() << "the sim wrote nothing to " << path;
    return {};
}
