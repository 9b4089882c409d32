// Cuts the bytes coming from the PC into command frames and junk.
//
// Every command but CMD_MODEL_WRITE has a payload length fixed by its code
// (DEV_COMMANDS). A model data write carries no length; its owner says how
// long it should be (what is left of the current upload), and when that
// doesn't give a frame whose checksum and tail match, the first length that
// does is taken. Bytes that can't start a frame are gathered into one junk
// piece, handed out ahead of the next frame or once the line has gone idle.
#pragma once

#include <cstdint>
#include <vector>

struct Piece {
    bool junk = false;
    std::vector<std::uint8_t> bytes;  // the whole frame, head to tail
};

// The 24-bit number that opens a well-formed frame's payload: UPDATE_SIZE's
// byte count, UPDATE_WRITE's address.
std::uint32_t PayloadNumber24(const std::vector<std::uint8_t>& frame);

class Framer {
public:
    void Feed(const std::uint8_t* bytes, std::size_t count);

    // The next piece, if one is complete. `writeLength` is the payload length
    // a model data write is expected to have. With `idle` set (no byte came
    // for a while) an unfinished frame is given up: it becomes junk, unless
    // it is a model data write whose checksum and tail match at some length.
    bool Next(std::uint32_t writeLength, bool idle, Piece* piece);

    // True while bytes are held that Next(…, idle = true) would hand out.
    bool Pending() const { return !buffer_.empty() || !junk_.empty(); }

private:
    // 1 with *length when a frame starts the buffer, 0 when more bytes might
    // make one, -1 when none can start there.
    int FrameAtStart(std::uint32_t writeLength, bool idle, std::size_t* length) const;
    bool Valid(std::size_t payload) const;
    void DropToNextHead(std::size_t from);
    bool TakeJunk(Piece* piece);

    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> junk_;
};
