// A file system small enough to fill: a tmpfs of a few pages on a folder of
// its own, mounted in a mount namespace that only this test process (and
// the children it starts from then on) sees, so nothing of the machine's
// mounts changes. Needs root, as the tests have in CI.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/temp_folder.h"

class SmallDisk {
public:
    // Mounts a tmpfs of `bytes` (whole pages) on a fresh folder under /tmp,
    // mode 0777. When that can't be done, ready() is false and why() says
    // what stopped it, for a GTEST_SKIP.
    explicit SmallDisk(std::size_t bytes);
    // Unmounts it; the folder goes with the TempFolder.
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ready() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return folder_.path(); }
    std::string Path(const std::string& name) const { return folder_.Path(name); }

    // Takes up every free block with a file of its own (".filler"), so that
    // the next block anyone asks for fails with ENOSPC; names (inodes) stay
    // to be had. False when the disk didn't fill.
    bool Fill() const;

private:
    TempFolder folder_{"pelmora-small-disk"};
    bool mounted_ = false;
    std::string why_;
};
