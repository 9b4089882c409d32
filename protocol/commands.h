// The TX's command set and the numbers of its frames, written down once.
//
// The PC's side (protocol.cpp and the workers), the stand-in TX (its framer,
// its --fault names, its trace) and the tests all take them from here.
// PROTOCOL.md describes the same table for people; a test reads it and holds
// it to this one, so the two can't drift apart.
//
// Plain constants only: nothing here touches a port, so every program may
// include it.
#pragma once

#include <cstdint>

enum : std::uint8_t { FRAME_HEAD = 0xAA, FRAME_TAIL = 0x55 };

enum : std::uint8_t {
    CMD_CONNECT = 0x01,
    CMD_UPDATE_HEADER = 0x02,
    CMD_UPDATE_SIZE = 0x03,
    CMD_UPDATE_STEP_A = 0x04,
    CMD_UPDATE_BLOCK = 0x05,
    CMD_UPDATE_STEP_B = 0x06,
    CMD_UPDATE_STEP_C = 0x07,
    CMD_UPDATE_WRITE = 0x08,
    CMD_UPDATE_END = 0x09,
    CMD_MODEL_SIZE = 0x10,
    CMD_MODEL_READ = 0x11,
    CMD_MODEL_WRITE = 0x12,
};

enum : std::uint32_t {
    FRAME_MAX = 256,                                 // frame buffer size
    FRAME_OVERHEAD = 4,                              // head, command, checksum and tail
    FRAME_MAX_PAYLOAD = FRAME_MAX - FRAME_OVERHEAD,  // 252
    UPDATE_HEADER_SIZE = 6,
    UPDATE_BLOCK_SIZE = 128,
    SIZE_REPLY_LENGTH = 5,  // AA, size hi, size lo, checksum, 55
    // Model data travel in chunks of this many bytes, fewer in the last one:
    // one chunk per MODEL_WRITE frame and per data reply to MODEL_READ.
    MODEL_CHUNK = 16,
    // The most model data a TX can hold: its size reply has 16 bits.
    MODEL_MAX_SIZE = 65535,
};

// The acknowledgement, the TX's only positive answer; the same bytes as the
// CONNECT frame. There is no negative one.
inline constexpr std::uint8_t DEV_ACK[4] = {FRAME_HEAD, CMD_CONNECT, 0xFF, FRAME_TAIL};

// The kinds of answer a command gets.
enum DevAnswer : std::uint8_t {
    ANSWER_ACK,         // DEV_ACK
    ANSWER_SIZE_REPLY,  // AA, size hi, size lo, checksum, 55
    ANSWER_DATA_REPLY,  // AA, the next chunk of model data, checksum, 55
};

// An answer kind's name, as the PC's trace writes it.
constexpr const char* DevAnswerName(DevAnswer answer) {
    switch (answer) {
        case ANSWER_ACK:
            return "ack";
        case ANSWER_SIZE_REPLY:
            return "size reply";
        case ANSWER_DATA_REPLY:
            return "data reply";
    }
    return "answer";
}

// The payload length of a command whose code doesn't fix it: MODEL_WRITE
// carries 0 to FRAME_MAX_PAYLOAD bytes, and nothing in the frame says how many.
inline constexpr int PAYLOAD_VARIES = -1;

struct DevCommandInfo {
    std::uint8_t code;      // CMD_...
    const char* name;       // as PROTOCOL.md and pelmora-sim's trace write it
    const char* faultName;  // as pelmora-sim --fault takes it
    int payload;            // request payload bytes, or PAYLOAD_VARIES
    DevAnswer answer;
};

// Every command the TX knows, in the order of their codes.
inline constexpr DevCommandInfo DEV_COMMANDS[] = {
    {CMD_CONNECT, "CONNECT", "connect", 0, ANSWER_ACK},
    {CMD_UPDATE_HEADER, "UPDATE_HEADER", "update-header", UPDATE_HEADER_SIZE, ANSWER_ACK},
    // A 24-bit byte count.
    {CMD_UPDATE_SIZE, "UPDATE_SIZE", "update-size", 3, ANSWER_ACK},
    {CMD_UPDATE_STEP_A, "UPDATE_STEP_A", "update-step-a", 0, ANSWER_ACK},
    // One block number.
    {CMD_UPDATE_BLOCK, "UPDATE_BLOCK", "update-block", 1, ANSWER_ACK},
    {CMD_UPDATE_STEP_B, "UPDATE_STEP_B", "update-step-b", 0, ANSWER_ACK},
    {CMD_UPDATE_STEP_C, "UPDATE_STEP_C", "update-step-c", 0, ANSWER_ACK},
    // A 24-bit address and the block's bytes.
    {CMD_UPDATE_WRITE, "UPDATE_WRITE", "update-write", 3 + UPDATE_BLOCK_SIZE, ANSWER_ACK},
    {CMD_UPDATE_END, "UPDATE_END", "update-end", 0, ANSWER_ACK},
    {CMD_MODEL_SIZE, "MODEL_SIZE", "model-size", 0, ANSWER_SIZE_REPLY},
    {CMD_MODEL_READ, "MODEL_READ", "model-read", 0, ANSWER_DATA_REPLY},
    {CMD_MODEL_WRITE, "MODEL_WRITE", "model-write", PAYLOAD_VARIES, ANSWER_ACK},
};

// The table's row for a command code; nullptr for a code the TX doesn't know.
constexpr const DevCommandInfo* DevFindCommand(std::uint8_t code) {
    for (const DevCommandInfo& command : DEV_COMMANDS)
        if (command.code == code) return &command;
    return nullptr;
}

// The payload length a command code fixes; PAYLOAD_VARIES for MODEL_WRITE
// and for codes the TX doesn't know (see DevFindCommand).
// (A search of its own, without DevFindCommand's pointer: GCC's
// UndefinedBehaviorSanitizer makes a pointer test non-constant, and the
// protocol's frame layouts are checked against this at compile time.)
constexpr int DevFixedPayload(std::uint8_t code) {
    for (const DevCommandInfo& command : DEV_COMMANDS)
        if (command.code == code) return command.payload;
    return PAYLOAD_VARIES;
}
