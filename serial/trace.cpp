// The calling thread's trace sink, the events every backend reports the same
// way, and ComOpen and ComClose: each backend's own open and close with the
// trace's events around them.
#include "serial/trace.h"

#include <cstdint>
#include <string>

#include "serial/failure.h"
#include "serial/serial.h"

namespace {

thread_local IComTrace* t_sink = nullptr;

// The frame settings the way a terminal program shows them: "8N1". The
// arguments are the Win32 codes ComOpen takes; a code out of range shows '?'.
void FrameText(std::uint8_t byteSize, std::uint8_t stopBits, std::uint8_t parity, char* out) {
    static const char kParity[] = "NOEMS";
    static const char* const kStop[] = {"1", "1.5", "2"};
    std::size_t n = 0;
    out[n++] = byteSize <= 9 ? static_cast<char>('0' + byteSize) : '?';
    out[n++] = parity <= COM_SPACEPARITY ? kParity[parity] : '?';
    for (const char* s = stopBits <= COM_TWOSTOPBITS ? kStop[stopBits] : "?"; *s; ++s)
        out[n++] = *s;
    out[n] = '\0';
}

}  // namespace

void ComSetTrace(IComTrace* sink) {
    t_sink = sink;
}

IComTrace* ComGetTrace() {
    return t_sink;
}

void ComTraceNote(ComTraceKind kind, const std::uint8_t* bytes, std::uint32_t count) {
    if (!t_sink) return;
    ComTraceEvent event;
    event.kind = kind;
    event.bytes = bytes;
    event.count = count;
    t_sink->Event(event);
}

namespace {

// How ComOpen went, at its end: the port it returns, or nullptr after the
// failure it recorded. The arguments are ComOpen's own.
void TraceOpen(const COMPORT* port, const char* name, std::uint32_t rate, std::uint8_t byteSize,
               std::uint8_t stopBits, std::uint8_t parity) {
    if (!t_sink) return;
    const std::string device = ComPortPath(name);
    char frame[8];
    FrameText(byteSize, stopBits, parity, frame);
    ComTraceEvent event;
    event.kind = port ? COM_TRACE_OPEN : COM_TRACE_OPEN_FAILED;
    event.text = device.c_str();
    event.detail = frame;
    event.number = rate;
    if (!port) {
        const ComFailure failure = ComLastFailure();
        event.step = failure.step;
        event.code = failure.code;
        event.total = failure.driverRate;
    }
    t_sink->Event(event);
}

}  // namespace

std::vector<std::string> ComLockFolders() {
    return {"/run/lock", "/var/lock"};
}

COMPORT* ComOpenLockingIn(const std::vector<std::string>& lockFolders, const char* name,
                          std::uint32_t baudRate, std::uint8_t byteSize, std::uint8_t stopBits,
                          std::uint8_t parity) {
    COMPORT* port = ComBackendOpen(lockFolders, name, baudRate, byteSize, stopBits, parity);
    if (port) ComForgetOpenFailure();
    TraceOpen(port, name, baudRate, byteSize, stopBits, parity);
    return port;
}

COMPORT* ComOpen(const char* name, std::uint32_t baudRate, std::uint8_t byteSize,
                 std::uint8_t stopBits, std::uint8_t parity) {
    return ComOpenLockingIn(ComLockFolders(), name, baudRate, byteSize, stopBits, parity);
}

void ComClose(COMPORT* port) {
    ComTraceNote(COM_TRACE_CLOSE);
    ComBackendClose(port);
}

void ComTraceFailure(const std::uint8_t* bytes, std::uint32_t moved, std::uint32_t asked) {
    if (!t_sink) return;
    const ComFailure failure = ComLastFailure();
    ComTraceEvent event;
    switch (failure.kind) {
        case COM_TIMED_OUT:
            event.kind = COM_TRACE_TIMEOUT;
            break;
        case COM_HUNG_UP:
            event.kind = COM_TRACE_HANGUP;
            break;
        default:
            event.kind = COM_TRACE_ERROR;
            break;
    }
    event.bytes = bytes;
    event.count = moved;
    event.total = asked;
    event.step = failure.step;
    event.code = failure.code;
    t_sink->Event(event);
}
