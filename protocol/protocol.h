// The device protocol: framed commands from the PC, three kinds of answer from
// the TX, stop-and-wait.
//
// Command frame:  AA, command code, payload (0..252 bytes), checksum, 55.
// The checksum makes command code + payload + checksum add up to 0 mod 256;
// multi-byte numbers travel most significant byte first. See PROTOCOL.md.
//
// Answers:
//   acknowledgement  DEV_ACK, AA 01 FF 55 (no negative acknowledgement exists)
//   size reply       AA, size hi, size lo, checksum, 55
//   data reply       AA, n data bytes, checksum, 55 (n known to the reader)
// The commands, their payloads and their answers are tabled in commands.h.
//
// Statuses: DEV_OK for success, one of the DevStatus failures as each call
// states. Callers treat every failure alike. No call shows a message, logs or
// closes the port. The calling thread's trace sink, when one is installed
// (serial/trace.h), hears which command each call sends, the answer it waits
// for, and each attempt after the first.
//
// Threads: frames and replies are built in per-call buffers, so calls on
// different ports may run at once; calls on one port belong to its thread.
#pragma once

#include <cstdint>

#include "protocol/commands.h"
#include "serial/serial.h"

// What the calls return. The failures are told apart for whoever reads a
// test or traces a line; the values are those PROTOCOL.md gives.
enum DevStatus : int {
    DEV_OK = 0,
    // The frame couldn't be written. Also the failure of the calls that have
    // no other to give: a size reply found wrong once its five bytes are in,
    // model data too long for a frame, bytes that aren't the acknowledgement.
    DEV_ERROR = -1,
    // The answer didn't arrive whole in time; for the data reply readers, any
    // fault of the reply.
    DEV_READ_ERROR = -2,
    // An answer arrived but wasn't the acknowledgement.
    DEV_ACK_ERROR = -3,
};

// Builds a frame for cmd with the given payload into frame (at least
// payloadLength + 4 bytes) and returns its length.
std::uint32_t DevBuildFrame(std::uint8_t* frame, std::uint8_t cmd, const std::uint8_t* payload,
                            std::uint32_t payloadLength);

// The two's complement of the 8-bit sum of the bytes.
std::uint8_t DevChecksum(const std::uint8_t* bytes, std::uint32_t count);

// The acknowledgement loop: purge, write the frame, read four bytes, check
// them; up to three attempts sharing one failure counter. The status names the
// kind of the third failure: DEV_ERROR write, DEV_READ_ERROR read (time-out
// included), DEV_ACK_ERROR wrong acknowledgement.
DevStatus DevSendCommand(COMPORT* port, const std::uint8_t* frame, std::uint32_t length);

// DEV_OK when the four bytes are DEV_ACK, else DEV_ERROR.
DevStatus DevCheckAck(const std::uint8_t* reply);

DevStatus DevConnect(COMPORT* port);
DevStatus DevUpdateHeader(COMPORT* port, const std::uint8_t* header6);
DevStatus DevUpdateSize(COMPORT* port, std::uint32_t byteCount);  // low 24 bits sent
DevStatus DevUpdateStepA(COMPORT* port);
// CMD_UPDATE_BLOCK for the block numbers 8 to 15 in order; stops at and
// returns the first failure.
DevStatus DevUpdateBlocks(COMPORT* port);
DevStatus DevUpdateStepB(COMPORT* port);
DevStatus DevUpdateStepC(COMPORT* port);
DevStatus DevUpdateWrite(COMPORT* port, std::uint32_t address, const std::uint8_t* block128);
DevStatus DevUpdateEnd(COMPORT* port);

// Asks for the model data size. A write or read failure is retried (three
// attempts in all: DEV_ERROR write, DEV_READ_ERROR read); once five bytes have
// arrived there is no retry, and a wrong start byte, checksum or tail gives
// DEV_ERROR. The size is stored before the checksum is tested, so callers use
// it only on DEV_OK.
DevStatus DevModelSize(COMPORT* port, std::uint16_t* size);

// Purges and sends the read request once; DEV_OK when the frame was written,
// DEV_ERROR not.
// The reply is read with the three readers below.
DevStatus DevModelRead(COMPORT* port);

// Sends up to FRAME_MAX_PAYLOAD bytes of model data and waits for the
// acknowledgement, as DevSendCommand; DEV_ERROR for more, with nothing sent.
DevStatus DevModelWrite(COMPORT* port, const std::uint8_t* data, std::uint16_t count);

// Data reply readers: DEV_OK on success, DEV_READ_ERROR on any failure. DevReplyStart skips
// nothing looking for AA; DevReplyEnd takes the 8-bit sum of the data bytes and
// checks the checksum and tail.
DevStatus DevReplyStart(COMPORT* port);
DevStatus DevReplyData(COMPORT* port, std::uint8_t* dest, std::uint16_t count);
DevStatus DevReplyEnd(COMPORT* port, std::uint8_t sum);
