// The sim's end of the serial line: a pseudo-terminal or a real device, the
// links that name it, and writes paced at the line's rate.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/fd_posix.h"
#include "sim/fault.h"

struct Line {
    UniqueFd fd;       // what the sim reads and writes, non-blocking
    UniqueFd keeper;   // the sim's own slave descriptor, never read
    std::string path;  // what the PC opens
};

// A new pseudo-terminal in raw mode. The sim keeps a slave descriptor of its
// own so the master never sees a hang-up while no PC has the port open, and
// the PC can open and close it as often as it likes.
bool OpenPty(Line* line, std::string* error);

// An existing serial device, raw 8N1 at `baud`.
bool OpenSerial(const std::string& path, std::uint32_t baud, Line* line, std::string* error);

// A symlink that goes away with its owner.
class SymlinkGuard {
public:
    SymlinkGuard() = default;
    ~SymlinkGuard() { Remove(); }
    SymlinkGuard(const SymlinkGuard&) = delete;
    SymlinkGuard& operator=(const SymlinkGuard&) = delete;
    // Makes `link` point at `target`, replacing an older symlink there.
    bool Create(const std::string& target, const std::string& link, std::string* error);
    void Remove();

private:
    std::string link_;
};

// The sim's entry in the folder of virtual ports: a link named sim<N> to the
// terminal, with N the lowest number no running sim holds, and beside it the
// file of the sim's process ID. A number is free when neither is there, or
// when what is there is left over (its process has gone, or the link
// dangles); leftovers are cleared as the number is taken. Sims take and give
// back their numbers under an flock of the folder's lock file, so two that
// start at once never take the same one.
class PortRegistration {
public:
    PortRegistration() = default;
    ~PortRegistration() { Remove(); }
    PortRegistration(const PortRegistration&) = delete;
    PortRegistration& operator=(const PortRegistration&) = delete;
    // Registers target in dir; false with *error when no name could be made.
    bool Create(const std::string& dir, const std::string& target, std::string* error);
    void Remove();
    const std::string& name() const { return name_; }  // "sim1"; "" before Create

private:
    std::string dir_;
    std::string name_;
};

// Creates the per-user folder of virtual ports (mode 0700) and returns it;
// "" with *error when it can't be made or isn't safely ours.
std::string PrepareVirtualPortDir(std::string* error);

// The line's rate and clock: what a paced answer is scheduled against, and
// how far the sim itself fell behind that schedule.
struct Pacing {
    std::uint32_t baud = 0;  // 0: no pacing
    timespec lineFree{};     // when the last answer's last byte is off the line
    // Paced answers sent, and how late the write of each one's last byte
    // came after that byte was due (what the PC waited beyond the wire).
    std::uint64_t answers = 0;
    std::uint64_t lateNs = 0;
    std::uint64_t maxLateNs = 0;
};

// When each write of a paced answer is due, counted from the start of its
// frame on the line: the frame's last byte lands after frameBytes byte
// times, the answer's bytes follow back to back (after the pause, if any,
// that follows its first byte), and each write carries the bytes due within
// about a millisecond and leaves when the last of them has fully arrived.
struct PacedWrite {
    std::size_t bytes;    // how many of the answer's bytes, after the earlier writes
    std::uint64_t dueNs;  // after the frame's start
};
std::vector<PacedWrite> PaceAnswer(std::size_t frameBytes, std::size_t answerBytes,
                                   std::uint32_t pauseMs, std::uint32_t baud);

// The nanoseconds `bytes` take on the line at `baud` (10 bits a byte).
std::uint64_t LineNs(std::uint64_t bytes, std::uint32_t baud);

// Writes the answer; with a rate, on the schedule of PaceAnswer. Every due
// time is counted from the frame's start, which is when its first bytes
// arrived (`arrived`) or, for a frame that queued behind the last answer,
// when the line was free; so a late wake-up delays only the write it
// precedes and never adds up. False when the line failed (the PC's side
// going away doesn't count: bytes that can't be delivered within a second
// are dropped, as on a real line).
bool SendAnswer(int fd, const Answer& answer, std::size_t frameBytes, timespec arrived,
                Pacing* pacing);

// The monotonic clock, which the pacing runs on.
timespec Now();

// Sleeps, resuming after signals, for the given microseconds.
void SleepMicroseconds(std::uint64_t us);
