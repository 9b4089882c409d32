#include "protocol/protocol.h"

#include <cstring>

#include "serial/trace.h"

namespace {

constexpr int kAttempts = 3;

// Tells the thread's trace which command goes out next and what answers it.
void TraceCommand(std::uint8_t code) {
    IComTrace* trace = ComGetTrace();
    if (!trace) return;
    ComTraceEvent event;
    event.kind = COM_TRACE_COMMAND;
    event.number = code;
    if (const DevCommandInfo* command = DevFindCommand(code)) {
        event.text = command->name;
        event.detail = DevAnswerName(command->answer);
        switch (command->answer) {
            case ANSWER_ACK:
                event.total = sizeof DEV_ACK;
                break;
            case ANSWER_SIZE_REPLY:
                event.total = SIZE_REPLY_LENGTH;
                break;
            case ANSWER_DATA_REPLY:
                break;  // its length is the caller's to know
        }
    }
    trace->Event(event);
}

// Tells the thread's trace that the command is tried again after `failures`
// failed attempts, the last of which came to `status`.
void TraceRetry(std::uint8_t code, int failures, DevStatus status) {
    IComTrace* trace = ComGetTrace();
    if (!trace) return;
    const DevCommandInfo* command = DevFindCommand(code);
    ComTraceEvent event;
    event.kind = COM_TRACE_RETRY;
    event.text = command ? command->name : nullptr;
    event.number = static_cast<std::uint32_t>(failures + 1);
    event.total = kAttempts;
    event.code = status;
    trace->Event(event);
}

// A frame with no payload: head, command, checksum, tail.
using BareFrame = std::uint8_t[FRAME_OVERHEAD];

// The retry loop of every command that is answered at once: purge, write the
// frame, read the answer's replyLength bytes into reply; up to kAttempts
// attempts sharing one failure counter, the status naming the kind of the last
// failure. A write or read failure is tried again; so are bytes that aren't
// DEV_ACK when the answer is the acknowledgement. Any other answer is the
// caller's to judge once its bytes are in, without a retry.
DevStatus Exchange(COMPORT* port, const std::uint8_t* frame, std::uint32_t length,
                   std::uint8_t* reply, std::uint32_t replyLength, DevAnswer answer) {
    TraceCommand(frame[1]);
    int failures = 0;
    auto failed = [&](DevStatus status) {
        if (++failures >= kAttempts) return true;
        TraceRetry(frame[1], failures, status);
        return false;
    };
    for (;;) {
        // Whatever the TX sent late for an earlier attempt goes before we ask again.
        ComPurge(port);
        if (ComWrite(port, frame, length) != 0) {
            if (failed(DEV_ERROR)) return DEV_ERROR;
            continue;
        }
        if (ComRead(port, reply, replyLength) != 0) {
            if (failed(DEV_READ_ERROR)) return DEV_READ_ERROR;
            continue;
        }
        if (answer != ANSWER_ACK || DevCheckAck(reply) == DEV_OK) return DEV_OK;
        if (failed(DEV_ACK_ERROR)) return DEV_ACK_ERROR;
    }
}

// Sends a command with the given payload and waits for its acknowledgement.
DevStatus SendWithPayload(COMPORT* port, std::uint8_t cmd, const std::uint8_t* payload,
                          std::uint32_t length) {
    std::uint8_t frame[FRAME_MAX];
    std::uint32_t n = DevBuildFrame(frame, cmd, payload, length);
    return DevSendCommand(port, frame, n);
}

DevStatus SendBare(COMPORT* port, std::uint8_t cmd) {
    return SendWithPayload(port, cmd, nullptr, 0);
}

}  // namespace

std::uint8_t DevChecksum(const std::uint8_t* bytes, std::uint32_t count) {
    std::uint8_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    // The sum wraps at 256 and its negation brings the total back to 0: the single byte 01 gives
    // FF, as in the acknowledgement.
    return static_cast<std::uint8_t>(-sum);
}

std::uint32_t DevBuildFrame(std::uint8_t* frame, std::uint8_t cmd, const std::uint8_t* payload,
                            std::uint32_t payloadLength) {
    frame[0] = FRAME_HEAD;
    frame[1] = cmd;
    // Commands without a payload pass a null pointer here, which memcpy must not be given even for
    // zero bytes.
    if (payloadLength > 0) std::memcpy(frame + 2, payload, payloadLength);
    // The checksum covers the command code and the payload, not head or tail.
    frame[2 + payloadLength] = DevChecksum(frame + 1, payloadLength + 1);
    frame[3 + payloadLength] = FRAME_TAIL;
    return payloadLength + FRAME_OVERHEAD;
}

DevStatus DevCheckAck(const std::uint8_t* reply) {
    for (std::size_t i = 0; i < sizeof DEV_ACK; ++i)
        if (reply[i] != DEV_ACK[i]) return DEV_ERROR;
    return DEV_OK;
}

DevStatus DevSendCommand(COMPORT* port, const std::uint8_t* frame, std::uint32_t length) {
    std::uint8_t reply[sizeof DEV_ACK];
    return Exchange(port, frame, length, reply, sizeof reply, ANSWER_ACK);
}

DevStatus DevConnect(COMPORT* port) {
    return SendBare(port, CMD_CONNECT);
}

DevStatus DevUpdateHeader(COMPORT* port, const std::uint8_t* header6) {
    return SendWithPayload(port, CMD_UPDATE_HEADER, header6, UPDATE_HEADER_SIZE);
}

DevStatus DevUpdateSize(COMPORT* port, std::uint32_t byteCount) {
    const std::uint8_t count[3] = {static_cast<std::uint8_t>(byteCount >> 16),
                                   static_cast<std::uint8_t>(byteCount >> 8),
                                   static_cast<std::uint8_t>(byteCount)};
    static_assert(DevFixedPayload(CMD_UPDATE_SIZE) == sizeof count);
    return SendWithPayload(port, CMD_UPDATE_SIZE, count, sizeof count);
}

DevStatus DevUpdateStepA(COMPORT* port) {
    return SendBare(port, CMD_UPDATE_STEP_A);
}

DevStatus DevUpdateBlocks(COMPORT* port) {
    static const std::uint8_t kBlocks[8] = {8, 9, 10, 11, 12, 13, 14, 15};
    static_assert(DevFixedPayload(CMD_UPDATE_BLOCK) == sizeof kBlocks[0]);
    for (std::uint8_t block : kBlocks) {
        DevStatus status = SendWithPayload(port, CMD_UPDATE_BLOCK, &block, sizeof block);
        if (status != DEV_OK) return status;
    }
    return DEV_OK;
}

DevStatus DevUpdateStepB(COMPORT* port) {
    return SendBare(port, CMD_UPDATE_STEP_B);
}
DevStatus DevUpdateStepC(COMPORT* port) {
    return SendBare(port, CMD_UPDATE_STEP_C);
}

DevStatus DevUpdateWrite(COMPORT* port, std::uint32_t address, const std::uint8_t* block128) {
    std::uint8_t payload[3 + UPDATE_BLOCK_SIZE];  // the address, then the block
    static_assert(DevFixedPayload(CMD_UPDATE_WRITE) == sizeof payload);
    payload[0] = static_cast<std::uint8_t>(address >> 16);
    payload[1] = static_cast<std::uint8_t>(address >> 8);
    payload[2] = static_cast<std::uint8_t>(address);
    std::memcpy(payload + 3, block128, UPDATE_BLOCK_SIZE);
    return SendWithPayload(port, CMD_UPDATE_WRITE, payload, sizeof payload);
}

DevStatus DevUpdateEnd(COMPORT* port) {
    return SendBare(port, CMD_UPDATE_END);
}

DevStatus DevModelSize(COMPORT* port, std::uint16_t* size) {
    BareFrame frame;
    std::uint32_t n = DevBuildFrame(frame, CMD_MODEL_SIZE, nullptr, 0);
    std::uint8_t reply[SIZE_REPLY_LENGTH];
    if (DevStatus status = Exchange(port, frame, n, reply, sizeof reply, ANSWER_SIZE_REPLY);
        status != DEV_OK)
        return status;
    // Five bytes are in: from here a wrong reply ends the call, no retry.
    if (reply[0] != FRAME_HEAD) return DEV_ERROR;
    *size = static_cast<std::uint16_t>(reply[1] * 256 + reply[2]);
    if (static_cast<std::uint8_t>(reply[1] + reply[2] + reply[3]) != 0) return DEV_ERROR;
    if (reply[4] != FRAME_TAIL) return DEV_ERROR;
    return DEV_OK;
}

DevStatus DevModelRead(COMPORT* port) {
    BareFrame frame;
    std::uint32_t n = DevBuildFrame(frame, CMD_MODEL_READ, nullptr, 0);
    TraceCommand(CMD_MODEL_READ);
    ComPurge(port);
    return ComWrite(port, frame, n) == 0 ? DEV_OK : DEV_ERROR;
}

DevStatus DevModelWrite(COMPORT* port, const std::uint8_t* data, std::uint16_t count) {
    if (count > FRAME_MAX_PAYLOAD) return DEV_ERROR;  // would not fit the frame buffer
    return SendWithPayload(port, CMD_MODEL_WRITE, data, count);
}

DevStatus DevReplyStart(COMPORT* port) {
    std::uint8_t start;
    if (ComRead(port, &start, 1) != 0 || start != FRAME_HEAD) return DEV_READ_ERROR;
    return DEV_OK;
}

DevStatus DevReplyData(COMPORT* port, std::uint8_t* dest, std::uint16_t count) {
    return ComRead(port, dest, count) == 0 ? DEV_OK : DEV_READ_ERROR;
}

DevStatus DevReplyEnd(COMPORT* port, std::uint8_t sum) {
    std::uint8_t end[2];
    if (ComRead(port, end, 2) != 0) return DEV_READ_ERROR;
    if (end[0] != static_cast<std::uint8_t>(-sum) || end[1] != FRAME_TAIL) return DEV_READ_ERROR;
    return DEV_OK;
}
