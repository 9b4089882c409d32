/*
 * Collects incoming bytes and cuts them into frames and junk. Feed appends to buffer_, and Next is
 * then called until it returns false, moving bytes that can't start a frame from buffer_ to junk_
 * on the way. The expected write length is passed on every call because it changes as writes are
 * taken in.
 */
#include "sim/framer.h"

#include <algorithm>

#include "protocol/protocol.h"

// The frame must hold at least five bytes. The high byte comes first: 01 02 03 gives 0x010203, or
// 66051.
std::uint32_t PayloadNumber24(const std::vector<std::uint8_t>& frame) {
    return static_cast<std::uint32_t>(frame[2] << 16 | frame[3] << 8 | frame[4]);
}

void Framer::Feed(const std::uint8_t* bytes, std::size_t count) {
    buffer_.insert(buffer_.end(), bytes, bytes + count);
}

bool Framer::Valid(std::size_t payload) const {
    const std::size_t length = payload + FRAME_OVERHEAD;
    if (buffer_.size() < length || buffer_[length - 1] != FRAME_TAIL) return false;
    // The sum runs from the code to the end of the payload, hence payload + 1 bytes from index 1;
    // the head is left out.
    return DevChecksum(buffer_.data() + 1, static_cast<std::uint32_t>(payload + 1)) ==
           buffer_[length - 2];
}

int Framer::FrameAtStart(std::uint32_t writeLength, bool idle, std::size_t* length) const {
    if (buffer_.size() < 2) return idle ? -1 : 0;
    const DevCommandInfo* command = DevFindCommand(buffer_[1]);
    if (!command) return -1;
    if (command->payload != PAYLOAD_VARIES) {
        const std::size_t payload = static_cast<std::size_t>(command->payload);
        if (buffer_.size() < payload + FRAME_OVERHEAD) return idle ? -1 : 0;
        *length = payload + FRAME_OVERHEAD;
        return Valid(payload) ? 1 : -1;
    }
    // The expected length is tried first, even if more bytes are already waiting behind it.
    const std::size_t expected = std::min<std::uint32_t>(writeLength, FRAME_MAX_PAYLOAD);
    if (Valid(expected)) {
        *length = expected + FRAME_OVERHEAD;
        return 1;
    }
    // Wait for the expected length first, so a checksum and tail that match
    // by chance inside the payload don't cut the frame short.
    if (buffer_.size() < expected + FRAME_OVERHEAD && !idle) return 0;
    if (buffer_.size() >= FRAME_OVERHEAD) {
        const std::size_t most =
            std::min<std::size_t>(buffer_.size() - FRAME_OVERHEAD, FRAME_MAX_PAYLOAD);
        // Goes from the shortest length up, so the first match wins.
        for (std::size_t payload = 0; payload <= most; ++payload) {
            if (Valid(payload)) {
                *length = payload + FRAME_OVERHEAD;
                return 1;
            }
        }
    }
    // With FRAME_MAX bytes held and no length matching, waiting for more is given up.
    return idle || buffer_.size() >= FRAME_MAX ? -1 : 0;
}

// Moves everything before the next head at or after `from` into junk_, or the whole buffer if
// there is none.
void Framer::DropToNextHead(std::size_t from) {
    auto next =
        std::find(buffer_.begin() + static_cast<std::ptrdiff_t>(from), buffer_.end(), FRAME_HEAD);
    junk_.insert(junk_.end(), buffer_.begin(), next);
    buffer_.erase(buffer_.begin(), next);
}

bool Framer::Next(std::uint32_t writeLength, bool idle, Piece* piece) {
    while (!buffer_.empty()) {
        if (buffer_[0] != FRAME_HEAD) {
            DropToNextHead(0);
            continue;
        }
        std::size_t length = 0;
        const int found = FrameAtStart(writeLength, idle, &length);
        if (found < 0) {
            // Gives up just this head. Searching from index 1 lets a real frame that begins inside
            // the rejected bytes still be found.
            DropToNextHead(1);
            continue;
        }
        if (found == 0) break;
        // The frame stays in buffer_, so the next call finds it again and hands it out.
        if (!junk_.empty()) return TakeJunk(piece);  // the junk before it goes out first
        piece->junk = false;
        piece->bytes.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
        return true;
    }
    // Junk waits for the frame behind it or for the line to go quiet.
    if (idle && !junk_.empty()) return TakeJunk(piece);
    return false;
}

bool Framer::TakeJunk(Piece* piece) {
    piece->junk = true;
    piece->bytes.swap(junk_);
    // The swap leaves the piece's old bytes in junk_, which would otherwise come out as new junk.
    junk_.clear();
    return true;
}
