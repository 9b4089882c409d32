/*
 * Opens a pseudo-terminal, sets it raw and plays the far end of the line through the master. The
 * master is non-blocking, so Write and Read try first and wait in poll only when the line is full
 * or empty, which is what lets them time out. Setup failures throw, while write failures are
 * reported as test failures.
 */
#include "tests/support/pty_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

// Reports the current errno, so callers must put back the value they want shown if another call
// came in between.
[[noreturn]] void Fail(const char* step) {
    throw std::runtime_error(std::string("pty peer: ") + step + ": " + std::strerror(errno));
}

}  // namespace

PtyPeer::PtyPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) Fail("posix_openpt");
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        // close may overwrite errno, so it is saved for the message. The destructor doesn't run
        // when a constructor throws, hence the closing by hand.
        int e = errno;
        close(master_);
        errno = e;
        Fail("unlock");
    }
    slavePath_ = name;
    // Termios calls on the master act on the line's settings, so this starts
    // the line raw: bytes pass unchanged until the code under test sets it up.
    termios tio{};
    if (tcgetattr(master_, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // No lock and no TIOCEXCL here: the code under test must still be able to
    // open the slave exclusively.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        int e = errno;
        close(master_);
        errno = e;
        Fail("open slave");
    }
}

PtyPeer::~PtyPeer() {
    HangUp();
}

// The 5 seconds allowed below apply to each wait for room, not to the whole write, so a slow
// reader that keeps making progress doesn't fail it.
void PtyPeer::Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            ADD_FAILURE() << "pty peer write: " << std::strerror(errno);
            return;
        }
        pollfd p{master_, POLLOUT, 0};
        if (poll(&p, 1, 5000) == 0) {
            ADD_FAILURE() << "pty peer write: the line stays full";
            return;
        }
    }
}

std::vector<std::uint8_t> PtyPeer::Read(std::size_t want, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::uint8_t> got;
    while (got.size() < want) {
        std::uint8_t buf[4096];
        // Never asks for more than is still wanted, so extra bytes stay on the line for the next
        // Read: for 5000 bytes it asks for 4096, then, if all came, 904.
        std::size_t ask = std::min(sizeof buf, want - got.size());
        ssize_t n = read(master_, buf, ask);
        if (n > 0) {
            got.insert(got.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // End of input or a real error, such as a hang-up, ends the read early with the bytes
        // gathered so far.
        if (n == 0 || errno != EAGAIN) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, int(left.count()) + 1) < 0 && errno != EINTR) break;
    }
    return got;
}

// Resetting both to -1 lets the destructor call this again after a test already has.
void PtyPeer::HangUp() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = -1;
    master_ = -1;
}
