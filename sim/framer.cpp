#include "sim/framer.h"

#include <algorithm>

#include "protocol/protocol.h"

int FixedPayload(std::uint8_t code) {
    switch (code) {
        case CMD_CONNECT:
        case CMD_UPDATE_STEP_A:
        case CMD_UPDATE_STEP_B:
        case CMD_UPDATE_STEP_C:
        case CMD_UPDATE_END:
        case CMD_MODEL_SIZE:
        case CMD_MODEL_READ:
            return 0;
        case CMD_UPDATE_HEADER:
            return UPDATE_HEADER_SIZE;
        case CMD_UPDATE_SIZE:
            return 3;
        case CMD_UPDATE_BLOCK:
            return 1;
        case CMD_UPDATE_WRITE:
            return 3 + UPDATE_BLOCK_SIZE;
        default:
            return -1;
    }
}

bool CommandKnown(std::uint8_t code) {
    return code == CMD_MODEL_WRITE || FixedPayload(code) >= 0;
}

std::uint32_t PayloadNumber24(const std::vector<std::uint8_t>& frame) {
    return static_cast<std::uint32_t>(frame[2] << 16 | frame[3] << 8 | frame[4]);
}

void Framer::Feed(const std::uint8_t* bytes, std::size_t count) {
    buffer_.insert(buffer_.end(), bytes, bytes + count);
}

bool Framer::Valid(std::size_t payload) const {
    const std::size_t length = payload + 4;
    if (buffer_.size() < length || buffer_[length - 1] != FRAME_TAIL) return false;
    return DevChecksum(buffer_.data() + 1, static_cast<std::uint32_t>(payload + 1)) ==
           buffer_[length - 2];
}

int Framer::FrameAtStart(std::uint32_t writeLength, bool idle, std::size_t* length) const {
    if (buffer_.size() < 2) return idle ? -1 : 0;
    const std::uint8_t code = buffer_[1];
    if (!CommandKnown(code)) return -1;
    if (code != CMD_MODEL_WRITE) {
        const std::size_t payload = static_cast<std::size_t>(FixedPayload(code));
        if (buffer_.size() < payload + 4) return idle ? -1 : 0;
        *length = payload + 4;
        return Valid(payload) ? 1 : -1;
    }
    const std::size_t expected = std::min<std::uint32_t>(writeLength, FRAME_MAX_PAYLOAD);
    if (Valid(expected)) {
        *length = expected + 4;
        return 1;
    }
    // Wait for the expected length first, so a checksum and tail that match
    // by chance inside the payload don't cut the frame short.
    if (buffer_.size() < expected + 4 && !idle) return 0;
    if (buffer_.size() >= 4) {
        const std::size_t most = std::min<std::size_t>(buffer_.size() - 4, FRAME_MAX_PAYLOAD);
        for (std::size_t payload = 0; payload <= most; ++payload) {
            if (Valid(payload)) {
                *length = payload + 4;
                return 1;
            }
        }
    }
    return idle || buffer_.size() >= FRAME_MAX ? -1 : 0;
}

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
            DropToNextHead(1);
            continue;
        }
        if (found == 0) break;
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
    junk_.clear();
    return true;
}
