// The serial link on Win32: a synchronous, exclusive handle whose read and
// write time-outs are the driver's own COMMTIMEOUTS, so every call is one
// system call.
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <new>
#include <string>

#include "serial/failure.h"
#include "serial/serial.h"
#include "serial/testing_win32.h"

struct COMPORT {
    HANDLE handle;
    // The system's code when the last write failed outright, 0 after a write
    // that went through: a removed adapter first shows as a refused write.
    DWORD writeError;
};

namespace {

// Records the failure of the system call just made.
void SetSystemError(ComStep step, DWORD code = GetLastError()) {
    ComRecordFailure({step, COM_SYSTEM_ERROR, static_cast<int>(code)});
}

// The driver's time-outs ended the call with fewer bytes than asked.
void SetShort(ComStep step) {
    ComRecordFailure({step, COM_TIMED_OUT});
}

// Owns the handle while ComOpen configures it, so every early return
// closes it.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE h_;
};

// A deliberate departure from opening the port by its plain name: "COM10"
// and above only open through the device namespace (\\.\COM10), so a
// plain CreateFile("COM10") fails on a machine that has given the adapter a
// two-digit number. The prefix is harmless for the lower numbers, so every
// COMn name gets it, and the user keeps seeing the plain name everywhere.
std::string DeviceName(const char* name) {
    const std::string s = name;
    if (s.size() < 4 || _strnicmp(s.c_str(), "COM", 3) != 0) return s;
    for (std::size_t i = 3; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return s;
    return "\\\\.\\" + s;
}

}  // namespace

COMPORT* ComBackendOpen(const std::vector<std::string>&, const char* name, std::uint32_t baudRate,
                        std::uint8_t byteSize, std::uint8_t stopBits, std::uint8_t parity) {
    Handle h(CreateFileA(DeviceName(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) {
        SetSystemError(COM_STEP_OPEN);
        return nullptr;
    }
    if (!SetupComm(h.get(), 256, 256)) {
        SetSystemError(COM_STEP_QUEUES);
        return nullptr;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h.get(), &dcb)) {
        SetSystemError(COM_STEP_GET_SETTINGS);
        return nullptr;
    }
    dcb.BaudRate = baudRate;
    dcb.ByteSize = byteSize;
    dcb.StopBits = stopBits;
    dcb.Parity = parity;
    dcb.XonLim = 0;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(h.get(), &dcb)) {
        SetSystemError(COM_STEP_SET_SETTINGS);
        return nullptr;
    }
    if (!PurgeComm(h.get(), PURGE_RXCLEAR) || !PurgeComm(h.get(), PURGE_TXCLEAR)) {
        SetSystemError(COM_STEP_PURGE);
        return nullptr;
    }
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = COM_INTER_BYTE_MS;
    timeouts.ReadTotalTimeoutMultiplier = COM_READ_PER_BYTE_MS;
    timeouts.ReadTotalTimeoutConstant = COM_READ_BASE_MS;
    timeouts.WriteTotalTimeoutMultiplier = COM_WRITE_PER_BYTE_MS;
    timeouts.WriteTotalTimeoutConstant = COM_WRITE_BASE_MS;
    if (!SetCommTimeouts(h.get(), &timeouts)) {
        SetSystemError(COM_STEP_TIMEOUTS);
        return nullptr;
    }
    if (!SetCommMask(h.get(), EV_TXEMPTY)) {
        SetSystemError(COM_STEP_EVENTS);
        return nullptr;
    }
    auto* port = new (std::nothrow) COMPORT{h.get(), 0};
    if (!port) {
        SetSystemError(COM_STEP_OPEN, ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    h.release();
    return port;
}

void ComBackendClose(COMPORT* port) {
    CloseHandle(port->handle);
    delete port;
}

std::string ComPortPath(const char* name) {
    return name;  // the \\.\ prefix is the open's own business
}

void ComReleaseAll() {
    // Windows holds a port exclusively through its handle, which the
    // process's end closes: nothing outlives the program here.
}

namespace {

// What the USB serial drivers answer once their device is gone.
bool IsRemovedDeviceError(DWORD code) {
    switch (code) {
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_HANDLE:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return true;
        default:
            return false;
    }
}

// Whether a call that failed with `code` did so because the device is gone.
// Some virtual and redirected COM drivers refuse the status query on a live
// port, so only the errors of a removed device count, and only when the
// query agrees.
bool DeviceGone(COMPORT* port, DWORD code) {
    if (!IsRemovedDeviceError(code)) return false;
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(port->handle, &errors, &status)) return false;
    return IsRemovedDeviceError(GetLastError());
}

// A failed read or write: a lost line when the device is gone, else the
// system's error.
void SetTransferError(COMPORT* port, ComStep step, DWORD code) {
    if (DeviceGone(port, code))
        ComRecordFailure({step, COM_HUNG_UP, static_cast<int>(code)});
    else
        SetSystemError(step, code);
}

}  // namespace

int ComWrite(COMPORT* port, const std::uint8_t* data, std::uint32_t count) {
    DWORD written = 0;
    if (!WriteFile(port->handle, data, count, &written, nullptr)) {
        port->writeError = GetLastError();
        SetTransferError(port, COM_STEP_WRITE, port->writeError);
        ComTraceFailure(data, written, count);
        return -1;
    }
    port->writeError = 0;
    if (written != count) {
        SetShort(COM_STEP_WRITE);
        ComTraceFailure(data, written, count);
        return -1;
    }
    ComTraceNote(COM_TRACE_WRITE, data, count);
    return 0;
}

// A read that the driver's time-outs end succeeds with a short count; for the
// link that is a failed read like any other.
int ComRead(COMPORT* port, std::uint8_t* dest, std::uint32_t count) {
    DWORD got = 0;
    if (!ReadFile(port->handle, dest, count, &got, nullptr)) {
        SetTransferError(port, COM_STEP_READ, GetLastError());
        ComTraceFailure(dest, got, count);
        return -1;
    }
    // The trace hears of the bytes that did arrive, though the caller doesn't.
    if (got != count) {
        SetShort(COM_STEP_READ);
        ComTraceFailure(dest, got, count);
        return -1;
    }
    ComTraceNote(COM_TRACE_READ, dest, count);
    return 0;
}

bool ComLineLost(COMPORT* port) {
    // Only a refused write raises the question: a silent TX fails its reads
    // and must be waited for.
    return DeviceGone(port, port->writeError);
}

void ComPurge(COMPORT* port) {
    ComTraceNote(COM_TRACE_PURGE);
    PurgeComm(port->handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

bool ComWin32Settings(COMPORT* port, DCB* dcb, COMMTIMEOUTS* timeouts) {
    dcb->DCBlength = sizeof *dcb;
    return GetCommState(port->handle, dcb) && GetCommTimeouts(port->handle, timeouts);
}
