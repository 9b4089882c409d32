// The small disk that scripts/wine-test mounts (a tmpfs of a few pages, in a
// mount namespace of its own) when it runs as root, for the cases of a save
// on a full disk. Each case makes its files there, fills what is left with a
// file of its own, and removes everything again when it ends.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/windows/file_names.h"

class FullDisk {
public:
    // "" from folder() when there is no such disk: the case skips.
    FullDisk() {
        const char* folder = std::getenv("PELMORA_TEST_FULL_DISK");
        if (folder) folder_ = folder;
    }
    ~FullDisk() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            if (!DeleteFileW(WideFromUtf8(*it).c_str()))
                RemoveDirectoryW(WideFromUtf8(*it).c_str());
        }
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    const std::string& folder() const { return folder_; }
    static const char* SkipReason() {
        return "no small disk to fill: scripts/wine-test mounts one when run as root";
    }

    // A file or folder on the disk, removed at the end.
    std::string File(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = folder_ + "\\" + name;
        WriteNamed(path, bytes);
        made_.push_back(path);
        return path;
    }
    std::string Folder(const std::string& name) {
        const std::string path = folder_ + "\\" + name;
        CreateDirectoryW(WideFromUtf8(path).c_str(), nullptr);
        made_.push_back(path);
        return path;
    }

    // Takes up every free byte, so that the next one asked for fails.
    void Fill() {
        const std::string path = File("filler", {});
        const HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const std::vector<char> block(4096, 0);
        DWORD written = 0;
        while (WriteFile(h, block.data(), 4096, &written, nullptr) && written == 4096) {
        }
        while (WriteFile(h, block.data(), 1, &written, nullptr) && written == 1) {
        }
        CloseHandle(h);
    }

private:
    std::string folder_;
    std::vector<std::string> made_;
};
