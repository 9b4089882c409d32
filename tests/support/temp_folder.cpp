/*
 * Ties a uniquely named folder to an object's life; the listing and reading helpers turn a failed
 * open into an empty result.
 */
#include "tests/support/temp_folder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "can't make a folder like " << pattern;
        return;
    }
    // mkdtemp has filled in the X's in place; after a failure path_ stays empty, so the destructor
    // removes nothing.
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Passing an error_code keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unopened stream's iterator equals the end iterator at once.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
