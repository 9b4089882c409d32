// What both backends share beyond the platform: the last failure of a Com
// call on this thread, which they record as codes for ComLastFailure (the
// callers word it); and the events they tell the thread's trace
// (serial/trace.h). Private to the link.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "serial/trace.h"

// Records a failure; ComLastFailure reports it until the next one.
void ComRecordFailure(ComFailure failure);

// A ComOpen succeeded: what only a failed open tells (the lock holder, the
// driver's rate) is 0 again, as ComLastFailure promises after an open that
// didn't fail. (An open that fails after the lock files records a failure
// of its own, which names no holder.)
void ComForgetOpenFailure();

// The trace calls below do nothing when the calling thread has no sink.

// An event with nothing but bytes (or not even those): a write or read that
// went through, a purge, a close.
void ComTraceNote(ComTraceKind kind, const std::uint8_t* bytes = nullptr, std::uint32_t count = 0);

// Each backend's own open and close: ComOpen and ComClose (trace.cpp) are
// these with the trace's open and close events around them. The open takes
// ComOpen's arguments and the lock folders (which a system without lock
// files ignores), and returns what ComOpen returns, having recorded any
// failure.
COMPORT* ComBackendOpen(const std::vector<std::string>& lockFolders, const char* name,
                        std::uint32_t baudRate, std::uint8_t byteSize, std::uint8_t stopBits,
                        std::uint8_t parity);
void ComBackendClose(COMPORT* port);

// The read or write failure just recorded, with the `moved` bytes that went
// through before it out of the `asked`.
void ComTraceFailure(const std::uint8_t* bytes, std::uint32_t moved, std::uint32_t asked);
