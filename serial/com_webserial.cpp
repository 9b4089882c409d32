// The serial link in the browser, over the Web Serial API.
//
// The page holds the one port the user granted and hands it to the module
// (com_webserial.js); this file keeps the link's contract on top of it: the
// exact byte counts and the fixed read and write time-outs. The port's
// readable stream fills a read-ahead buffer in JavaScript; a read takes what
// is buffered at once and awaits more only while its deadline allows, so
// the worker (suspended by ASYNCIFY while it waits) sees the same time-outs
// as on a terminal.
#include <emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "serial/failure.h"
#include "serial/serial.h"
#include "serial/trace.h"

struct COMPORT {
    std::uint32_t rate;
};

// clang-format off
EM_ASYNC_JS(int, JsOpen, (std::uint32_t rate), {
    var words = await Module.pelmoraLink.openPort(rate);
    if (!words) return 0;
    return Module.pelmoraLink.port ? 1 : 2;
});
EM_ASYNC_JS(void, JsClose, (), { await Module.pelmoraLink.closePort(); });
EM_ASYNC_JS(void, JsWait, (int ms), { await Module.pelmoraLink.wait(ms); });
EM_ASYNC_JS(int, JsWrite, (const std::uint8_t* data, std::uint32_t count, int ms), {
    return await Module.pelmoraLink.write(HEAPU8.slice(data, data + count), ms);
});
EM_JS(std::uint32_t, JsTake, (std::uint8_t* dest, std::uint32_t count), {
    return Module.pelmoraLink.take(dest, count);
});
EM_JS(int, JsLost, (), { return Module.pelmoraLink.lost ? 1 : 0; });
EM_JS(int, JsPurge, (), { return Module.pelmoraLink.purge() ? 1 : 0; });
EM_ASYNC_JS(void, JsFlush, (), { await Module.pelmoraLink.flush(); });
EM_JS(void, JsUnsettle, (), { Module.pelmoraLink.unsettle(); });
EM_JS(int, JsOpenNote, (char* dest, int size), {
    var note = Module.pelmoraLink.note;
    if (!note) return 0;
    stringToUTF8(note, dest, size);
    return 1;
});
EM_JS(void, JsName, (char* dest, int size), { stringToUTF8(Module.pelmoraLink.name, dest, size); });
EM_JS(int, JsUsbId, (int which), {
    var info = Module.pelmoraLink.info();
    var id = which === 0 ? info.vid : info.pid;
    return id === null ? -1 : id;
});
EM_JS(int, JsHasPort, (), { return Module.pelmoraLink.port ? 1 : 0; });
// clang-format on

namespace {

// The name the port list gives the granted port.
std::string GrantedName() {
    char name[512];
    JsName(name, sizeof name);
    return name;
}

void SetTimeout(ComStep step) {
    ComRecordFailure({step, COM_TIMED_OUT});
}

void SetHangUp(ComStep step) {
    ComRecordFailure({step, COM_HUNG_UP});
}

}  // namespace

COMPORT* ComBackendOpen(const std::vector<std::string>&, const char* name, std::uint32_t baudRate,
                        std::uint8_t byteSize, std::uint8_t stopBits, std::uint8_t parity) {
    const std::string port = ComPortPath(name);
    // The browser offers other frames, but the system only ever asks for 8N1.
    if (byteSize != 8 || stopBits != COM_ONESTOPBIT || parity != COM_NOPARITY || baudRate == 0) {
        ComRecordFailure({COM_STEP_SETTINGS, COM_SYSTEM_ERROR, EINVAL});
        return nullptr;
    }
    if (!JsHasPort() || port != GrantedName()) {
        ComRecordFailure({COM_STEP_OPEN, COM_SYSTEM_ERROR, ENOENT});
        return nullptr;
    }
    if (const int failed = JsOpen(baudRate); failed != 0) {
        ComRecordFailure({COM_STEP_OPEN, COM_SYSTEM_ERROR, failed == 2 ? ENOENT : EIO});
        return nullptr;
    }
    // The port has no modem lines to hold inactive; the browser's words go
    // to the trace, and the open stands.
    if (char note[512]; JsOpenNote(note, sizeof note)) {
        ComTraceEvent event;
        event.kind = COM_TRACE_MODEM_LINES_KEPT;
        event.text = note;
        if (IComTrace* sink = ComGetTrace()) sink->Event(event);
    }
    auto* record = new (std::nothrow) COMPORT{baudRate};
    if (!record) {
        JsClose();
        ComRecordFailure({COM_STEP_OPEN, COM_SYSTEM_ERROR, ENOMEM});
    }
    return record;
}

void ComBackendClose(COMPORT* port) {
    JsClose();
    delete port;
}

// The browser lets go of the port when the page goes; nothing outlives it.
void ComReleaseAll() {}

int ComWrite(COMPORT*, const std::uint8_t* data, std::uint32_t count) {
    const int status =
        JsWrite(data, count, int(double(COM_WRITE_PER_BYTE_MS) * count + COM_WRITE_BASE_MS));
    if (status == 0) {
        ComTraceNote(COM_TRACE_WRITE, data, count);
        return 0;
    }
    if (status == 1)
        SetTimeout(COM_STEP_WRITE);
    else
        SetHangUp(COM_STEP_WRITE);
    // The stream takes a write whole or not at all.
    ComTraceFailure(data, 0, count);
    return -1;
}

int ComRead(COMPORT*, std::uint8_t* dest, std::uint32_t count) {
    // Most reads (a download reads its data a byte at a time) find their
    // bytes already buffered: they take them without asking the clock.
    std::uint32_t got = JsTake(dest, count);
    auto fail = [&] {
        ComTraceFailure(dest, got, count);
        return -1;
    };
    if (got < count) {
        const double start = emscripten_get_now();
        const double total = start + COM_READ_BASE_MS + double(COM_READ_PER_BYTE_MS) * count;
        double deadline = got > 0 ? std::min(total, start + COM_INTER_BYTE_MS) : total;
        while (got < count) {
            if (JsLost()) {
                SetHangUp(COM_STEP_READ);
                return fail();
            }
            const double left = deadline - emscripten_get_now();
            if (left <= 0) {
                SetTimeout(COM_STEP_READ);
                JsUnsettle();
                return fail();
            }
            // Whole milliseconds, rounded up, so a wait never ends just short
            // of the deadline and spins.
            JsWait(int(left) + 1);
            // Never more than still wanted: later bytes stay buffered for the
            // next read.
            if (const std::uint32_t n = JsTake(dest + got, count - got); n > 0) {
                got += n;
                deadline = std::min(total, emscripten_get_now() + COM_INTER_BYTE_MS);
            }
        }
    }
    ComTraceNote(COM_TRACE_READ, dest, count);
    return 0;
}

bool ComLineLost(COMPORT*) {
    return JsLost() != 0;
}

// What the page's buffer holds is dropped at once; what the browser may still
// hold (after the open, a time-out, or bytes nobody asked for) by cancelling
// its stream, awaited so that the frame written next can't be answered into
// the flush.
void ComPurge(COMPORT*) {
    ComTraceNote(COM_TRACE_PURGE);
    if (JsPurge()) JsFlush();
}

// The page's port has the one name the module was given; any name is taken
// as it is.
std::string ComPortPath(const char* name) {
    return name;
}

// The browser shows no port before the user grants one; then it is the list.
std::vector<std::string> ComListPorts() {
    return {GrantedName()};
}

std::vector<std::string> ComListPortNames() {
    return ComListPorts();
}

std::vector<ComPortInfo> ComListPortInfo() {
    ComPortInfo info;
    info.path = GrantedName();
    const int vid = JsUsbId(0);
    const int pid = JsUsbId(1);
    if (vid >= 0 && pid >= 0) {
        info.kind = COM_PORT_USB;
        info.vid = static_cast<std::uint16_t>(vid);
        info.pid = static_cast<std::uint16_t>(pid);
    }
    return {info};
}

// No stand-in device registers here.
std::string ComVirtualPortDir() {
    return "";
}
