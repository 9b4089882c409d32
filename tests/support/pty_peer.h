// A pseudo-terminal pair for link tests: the test holds the master side and
// plays the other end of the line; the code under test opens slavePath().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PtyPeer {
public:
    PtyPeer();  // master in raw mode, so bytes pass unchanged both ways
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_; }

    void Write(const std::vector<std::uint8_t>& bytes);
    // Reads what arrives within timeoutMs (stops early once `want` bytes are in).
    std::vector<std::uint8_t> Read(std::size_t want, int timeoutMs);
    // Closes the master (and the peer's own hold on the slave): the code under
    // test sees a hang-up.
    void HangUp();

private:
    int master_ = -1;
    // The peer's own hold on the slave side, never read: without any slave
    // descriptor open, Linux reports a hang-up on the master.
    int slave_ = -1;
    std::string slavePath_;
};
