// A private folder under /tmp for one test's files, and the file helpers the
// tests that write files share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TempFolder {
public:
    // Makes /tmp/<prefix>-XXXXXX (mode 0700); fails the test if it can't.
    explicit TempFolder(const std::string& prefix);
    // Removes the folder with everything in it.
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The names in a folder, without "." and "..", in the order the system gives.
std::vector<std::string> FolderEntries(const std::string& folder);

// A file's bytes; empty when it can't be read.
std::vector<std::uint8_t> ReadBytes(const std::string& path);
