// A trace sink for tests: keeps every event as a short line of text, with the
// thread it came on, so a test compares whole sequences and a failure shows
// them. Header-only: the suites that use it link the link themselves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/trace.h"

class TraceRecorder final : public IComTrace {
public:
    // "open /dev/pts/3 57600 8N1", "write AA 01 FF 55", "read AA 01 FF 54",
    // "timeout read 2/4 AA 01", "command CONNECT ack 4",
    // "retry CONNECT 2/3 status=-3", "connect-try 2", ...
    static std::string Describe(const ComTraceEvent& e) {
        std::ostringstream out;
        auto str = [](const char* s) { return s ? s : "(null)"; };
        auto moved = [&](const char* what) {
            out << what << (e.step == COM_STEP_WRITE ? " write " : " read ") << e.count << "/"
                << e.total;
        };
        switch (e.kind) {
            case COM_TRACE_OPEN:
                out << "open " << str(e.text) << " " << e.number << " " << str(e.detail);
                break;
            case COM_TRACE_OPEN_FAILED:
                out << "open-failed " << str(e.text) << " " << e.number << " " << str(e.detail)
                    << " step=" << e.step << " code=" << e.code;
                break;
            case COM_TRACE_LOCK_SKIPPED:
                out << "lock-skipped " << str(e.text) << " " << str(e.detail) << " code=" << e.code;
                break;
            case COM_TRACE_MODEM_LINES_KEPT:
                out << "modem-lines-kept " << str(e.text);
                break;
            case COM_TRACE_CLOSE:
                out << "close";
                break;
            case COM_TRACE_PURGE:
                out << "purge";
                break;
            case COM_TRACE_WRITE:
                out << "write";
                break;
            case COM_TRACE_READ:
                out << "read";
                break;
            case COM_TRACE_TIMEOUT:
                moved("timeout");
                break;
            case COM_TRACE_HANGUP:
                moved("hangup");
                break;
            case COM_TRACE_ERROR:
                moved("error");
                out << " code=" << e.code;
                break;
            case COM_TRACE_COMMAND:
                out << "command " << str(e.text) << " " << str(e.detail) << " " << e.total;
                break;
            case COM_TRACE_RETRY:
                out << "retry " << str(e.text) << " " << e.number << "/" << e.total
                    << " status=" << e.code;
                break;
            case COM_TRACE_CONNECT_TRY:
                out << "connect-try " << e.number;
                break;
        }
        char digits[4];
        for (std::uint32_t i = 0; i < e.count; ++i) {
            std::snprintf(digits, sizeof digits, " %02X", e.bytes[i]);
            out << digits;
        }
        return out.str();
    }

    void Event(const ComTraceEvent& event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(Describe(event));
        threads_.push_back(std::this_thread::get_id());
    }

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<std::thread::id> Threads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::thread::id> threads_;
};

// Installs a sink on the calling thread for the scope's life.
class ScopedTrace {
public:
    explicit ScopedTrace(IComTrace* sink) { ComSetTrace(sink); }
    ~ScopedTrace() { ComSetTrace(nullptr); }
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;
};
