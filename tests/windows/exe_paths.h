// Where the programs under test are: the build writes their paths relative to
// this test's own folder (PELMORA_GUI_EXE, PELMORA_CLI_EXE), so the tests
// find them wherever the build tree sits and whatever drive Wine maps it to.
#pragma once

#include <windows.h>

#include <string>

inline std::string BuiltExe(const char* relative) {
    char self[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path = self;
    path.erase(path.find_last_of('\\') + 1);
    for (const char* p = relative; *p; ++p) path += *p == '/' ? '\\' : *p;
    char full[MAX_PATH] = "";
    return GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr) ? full : path;
}
