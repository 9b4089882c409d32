/*
 * Copies programs into a world-readable folder under /tmp and hands out the copies' paths,
 * remembering each by its source path. Where the folder or a copy can't be made, the caller gets
 * the original path back.
 */
#include "tests/support/ordinary_user.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>

namespace {

class Copies {
public:
    ~Copies() {
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    std::string Get(const std::string& path) {
        if (const auto found = made_.find(path); found != made_.end()) return found->second;
        if (folder_.empty()) {
            // mkdtemp makes the folder accessible to its owner alone, so the mode is widened
            // afterwards to let other users reach the copies.
            char pattern[] = "/tmp/pelmora-programs-XXXXXX";
            if (!::mkdtemp(pattern)) return path;
            folder_ = pattern;
            ::chmod(folder_.c_str(), 0755);
        }
        const std::string copy = folder_ + "/" + std::filesystem::path(path).filename().string();
        std::error_code error;
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing,
                                   error);
        if (error || ::chmod(copy.c_str(), 0755) != 0) return path;
        return made_[path] = copy;
    }

private:
    std::string folder_;
    std::map<std::string, std::string> made_;
};

}  // namespace

std::string ProgramForOthers(const std::string& path) {
    static Copies copies;
    return copies.Get(path);
}
