// The device protocol: framed commands from the PC, three kinds of answer from
// the TX, stop-and-wait.
//
// Command frame:  AA, command code, payload (0..252 bytes), checksum, 55.
// The checksum makes command code + payload + checksum add up to 0 mod 256;
// multi-byte numbers travel most significant byte first. See PROTOCOL.md.
//
// Answers:
//   acknowledgement  AA 01 FF 55 (no negative acknowledgement exists)
//   size reply       AA, size hi, size lo, checksum, 55
//   data reply       AA, n data bytes, checksum, 55 (n known to the reader)
//
// Statuses: 0 for success; -1, -2 or -3 for failure, as each call states.
// Callers treat every non-zero status alike. No call shows a message, logs or
// closes the port.
//
// Threads: frames and replies are built in per-call buffers, so calls on
// different ports may run at once; calls on one port belong to its thread.
#pragma once

#include <cstdint>

#include "protocol/commands.h"
#include "serial/serial.h"

// Builds a frame for cmd with the given payload into frame (at least
// payloadLength + 4 bytes) and returns its length.
std::uint32_t DevBuildFrame(std::uint8_t* frame, std::uint8_t cmd, const std::uint8_t* payload,
                            std::uint32_t payloadLength);

// The two's complement of the 8-bit sum of the bytes.
std::uint8_t DevChecksum(const std::uint8_t* bytes, std::uint32_t count);

// The acknowledgement loop: purge, write the frame, read four bytes, check
// them; up to three attempts sharing one failure counter. The status names the
// kind of the third failure: -1 write, -2 read (time-out included), -3 wrong
// acknowledgement.
int DevSendCommand(COMPORT* port, const std::uint8_t* frame, std::uint32_t length);

// 0 when the four bytes are AA 01 FF 55, else -1.
int DevCheckAck(const std::uint8_t* reply);

int DevConnect(COMPORT* port);
int DevUpdateHeader(COMPORT* port, const std::uint8_t* header6);
int DevUpdateSize(COMPORT* port, std::uint32_t byteCount);  // low 24 bits sent
int DevUpdateStepA(COMPORT* port);
// CMD_UPDATE_BLOCK for the block numbers 8 to 15 in order; stops at and
// returns the first non-zero status.
int DevUpdateBlocks(COMPORT* port);
int DevUpdateStepB(COMPORT* port);
int DevUpdateStepC(COMPORT* port);
int DevUpdateWrite(COMPORT* port, std::uint32_t address, const std::uint8_t* block128);
int DevUpdateEnd(COMPORT* port);

// Asks for the model data size. A write or read failure is retried (three
// attempts in all: -1 write, -2 read); once five bytes have arrived there is no
// retry, and a wrong start byte, checksum or tail gives -1. The size is stored
// before the checksum is tested, so callers use it only on 0.
int DevModelSize(COMPORT* port, std::uint16_t* size);

// Purges and sends the read request once; 0 when the frame was written, -1 not.
// The reply is read with the three readers below.
int DevModelRead(COMPORT* port);

// Sends up to 252 bytes of model data and waits for the acknowledgement, as
// DevSendCommand.
int DevModelWrite(COMPORT* port, const std::uint8_t* data, std::uint16_t count);

// Data reply readers: 0 on success, -2 on any failure. DevReplyStart skips
// nothing looking for AA; DevReplyEnd takes the 8-bit sum of the data bytes and
// checks the checksum and tail.
int DevReplyStart(COMPORT* port);
int DevReplyData(COMPORT* port, std::uint8_t* dest, std::uint16_t count);
int DevReplyEnd(COMPORT* port, std::uint8_t sum);
