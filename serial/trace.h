// The trace: a record of what happened on the line, told event by event to a
// sink that the caller installs on its own thread. The link tells what it
// does to the port; the protocol, sitting on the link, tells which command a
// frame is and when it tries a command again; the workers tell each new
// connect try. The sink turns the events into whatever the caller keeps (a
// file a user attaches to a report, a test's list).
//
// Threads: the sink is per thread, as a link record is. A sink is called
// only on the thread that installed it, from inside the Com or Dev call that
// caused the event, and must not call back into them.
//
// Cost: with no sink installed an event costs a call that tests a
// thread-local pointer; nothing is looked up, built or formatted.
#pragma once

#include <cstdint>

#include "serial/serial.h"

enum ComTraceKind : int {
    // ComOpen succeeded. text: the device (as ComPortPath gives it);
    // detail: the frame settings ("8N1": data bits, parity N O E M S, stop
    // bits 1 1.5 2); number: the line rate.
    COM_TRACE_OPEN,
    // ComOpen failed. text: the device; number: the line rate; step and code:
    // as ComLastFailure tells them; total: the rate the driver holds instead,
    // its driverRate.
    COM_TRACE_OPEN_FAILED,
    // During a ComOpen (POSIX): something that isn't a lock file stands
    // under the port's lock name and can't be replaced, so the port is held
    // by flock and the exclusive flag alone. text: the lock's path; detail:
    // what stands there ("a FIFO", "a folder"...); code: why it couldn't be
    // removed (0 when it could, but not be replaced).
    COM_TRACE_LOCK_SKIPPED,
    // During a ComOpen in the browser: the port refused to have its modem
    // lines set (a terminal without them, such as a pseudo-terminal or some
    // USB-serial drivers), so there are none to hold inactive and the open
    // goes on. text: the browser's words.
    COM_TRACE_MODEM_LINES_KEPT,
    COM_TRACE_CLOSE,
    COM_TRACE_PURGE,
    // A ComWrite or ComRead that moved every byte: bytes and count.
    COM_TRACE_WRITE,
    COM_TRACE_READ,
    // A ComWrite or ComRead that failed. step: COM_STEP_WRITE or
    // COM_STEP_READ; bytes and count: what moved before the failure (for a
    // read, the bytes that did arrive); total: the bytes asked for; code: the
    // system error number for COM_TRACE_ERROR.
    COM_TRACE_TIMEOUT,
    COM_TRACE_HANGUP,
    COM_TRACE_ERROR,
    // From the protocol, before it sends a command: the writes that follow
    // carry this command and the reads that follow its answer, until the
    // next COM_TRACE_COMMAND. number: the command code; text: its name, or
    // nullptr for a code the TX doesn't know; detail: the answer's name;
    // total: the answer's length, 0 when the caller decides it (a data reply).
    COM_TRACE_COMMAND,
    // From the protocol: the command is tried again. text: its name (or
    // nullptr); number: the attempt about to start (2 or 3); total: the
    // attempts in all; code: the DevStatus the failed attempt came to.
    COM_TRACE_RETRY,
    // From a worker: the connect exchange starts again after one failed.
    // number: the try about to start (2, 3, ...); there is no limit.
    COM_TRACE_CONNECT_TRY,
};

// One event. The pointers are valid only during the sink's call.
struct ComTraceEvent {
    ComTraceKind kind = COM_TRACE_CLOSE;
    const std::uint8_t* bytes = nullptr;
    std::uint32_t count = 0;
    const char* text = nullptr;
    const char* detail = nullptr;
    std::uint32_t number = 0;
    std::uint32_t total = 0;
    ComStep step = COM_STEP_NONE;
    int code = 0;
};

class IComTrace {
public:
    virtual ~IComTrace() = default;
    virtual void Event(const ComTraceEvent& event) = 0;
};

// Installs the sink for the calling thread (nullptr removes it). The sink
// must outlive its installation.
void ComSetTrace(IComTrace* sink);

// The calling thread's sink, nullptr when none is installed.
IComTrace* ComGetTrace();
