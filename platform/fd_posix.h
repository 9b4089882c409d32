// A POSIX file descriptor with one owner, closed when the owner goes. The one
// such type for every POSIX file of the program: the link's port while it is
// being opened, the model data files, the firmware file and the sim's line.
#pragma once

#include <unistd.h>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.release();
        }
        return *this;
    }

    int get() const { return fd_; }

    // Hands the descriptor on: the caller closes it from here.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes now, whatever close says.
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Closes now and reports the result: close can be where a deferred write
    // error (NFS, quotas) finally shows up.
    int Close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_ = -1;
};
