/*
 * Turns the link's events into time-stamped text lines, one Event call at a time. Opens and
 * received bytes are held back and come out through WriteHeld: when the answer is complete, when
 * an event other than a read arrives, or when the writer goes. A command event prints nothing of
 * its own: it sets the names and the answer length by which later frames are labelled and
 * gathered, so it has to come before them. The first failed write is remembered and silences the
 * lines after it.
 */
#include "cli/trace.h"

#include <cerrno>

#include "appcore/reasons.h"
#include "cli/platform.h"
#include "platform/errortext.h"
#include "protocol/protocol.h"

namespace {

// "AA 01 FF 55"
std::string Hex(const std::uint8_t* bytes, std::uint32_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Three characters a byte, one more than needed because the first has no space before it: 4
    // bytes reserve 12 and use 11.
    out.reserve(count * 3);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string CommandName(const ComTraceEvent& event) {
    // A command without a name is shown by its number in hex, so 10 gives "command 0A".
    if (event.text) return event.text;
    char code[16];
    std::snprintf(code, sizeof code, "command %02X", static_cast<unsigned>(event.number));
    return code;
}

// Why the protocol tries a command again, from the status of the attempt
// that failed.
const char* RetryReason(int status) {
    switch (status) {
        case DEV_ERROR:
            return "after a failed write";
        case DEV_READ_ERROR:
            return "after no whole answer";
        case DEV_ACK_ERROR:
            return "after a wrong answer";
        // Null makes Event leave the bracketed reason out of the retry line.
        default:
            return nullptr;
    }
}

// A read or write that failed: "time-out after 2 of 4 bytes  AA 01".
std::string Failure(const ComTraceEvent& event) {
    const bool writing = event.step == COM_STEP_WRITE;
    std::string text;
    switch (event.kind) {
        case COM_TRACE_TIMEOUT:
            text = writing ? "write time-out" : "time-out";
            break;
        case COM_TRACE_HANGUP:
            text = writing ? "hang-up while writing" : "hang-up";
            break;
        // COM_TRACE_ERROR ends up here, as Event passes on just the three failing kinds.
        default:
            text = writing ? "write failed" : "read failed";
            break;
    }
    text +=
        " after " + std::to_string(event.count) + " of " + std::to_string(event.total) + " bytes";
    if (event.kind == COM_TRACE_ERROR) {
        const ComFailure failure{event.step, COM_SYSTEM_ERROR, event.code};
        text += ": " + LinkFailureText(failure) + " (error " + std::to_string(event.code) + ")";
    }
    if (event.count > 0) text += "  " + Hex(event.bytes, event.count);
    return text;
}

}  // namespace

TraceWriter::TraceWriter(std::FILE* out) : out_(out), start_(Clock::now()) {}

TraceWriter::~TraceWriter() {
    // A trace that ends on an open or a data reply has no next event to release its line.
    WriteHeld();
}

long long TraceWriter::Now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
}

void TraceWriter::Line(long long ms, const std::string& text) {
    if (error_ != 0) return;
    // Cleared first so that an old errno isn't taken for this write's; if the failing call sets
    // none, EIO stands in, because 0 would mean that nothing failed.
    errno = 0;
    if (std::fprintf(out_, "%6lld ms  %s\n", ms, text.c_str()) < 0 || std::fflush(out_) != 0)
        error_ = errno != 0 ? errno : EIO;
}

void TraceWriter::WriteHeld() {
    // The open goes first, as it happened before any bytes held with it, and keeps the time of the
    // open itself.
    if (!heldOpen_.empty()) {
        Line(heldOpenAt_, heldOpen_);
        heldOpen_.clear();
    }
    if (held_.empty()) return;
    std::string text = "TX -> PC  " + Hex(held_.data(), static_cast<std::uint32_t>(held_.size()));
    if (!answer_.empty()) text += "  " + answer_;
    Line(heldAt_, text);
    // Only the bytes are dropped. The answer's name and length stay, so a repeated attempt is
    // labelled alike without a new command event.
    held_.clear();
}

void TraceWriter::Event(const ComTraceEvent& event) {
    const long long now = Now();
    if (event.kind == COM_TRACE_READ) {
        if (held_.empty()) heldAt_ = now;
        held_.insert(held_.end(), event.bytes, event.bytes + event.count);
        // With a length of 4, reads of 1 and 3 bytes make one line at the second read, stamped
        // with the time of the first. A length of 0 never completes here.
        if (answerLength_ != 0 && held_.size() >= answerLength_) WriteHeld();
        return;
    }
    // Must come before the switch: a command event replaces answer_, and bytes still held belong
    // to the answer named before it. It also keeps the lines in the order of the events.
    WriteHeld();

    const std::string rate = std::to_string(event.number);
    switch (event.kind) {
        case COM_TRACE_OPEN:
            heldOpen_ = std::string("open ") + event.text + " " + rate + " " + event.detail;
            heldOpenAt_ = now;
            break;
        case COM_TRACE_OPEN_FAILED: {
            const ComFailure failure{event.step, COM_SYSTEM_ERROR, event.code, 0, event.total};
            std::string text = std::string("open ") + event.text + " " + rate + " " + event.detail +
                               " failed: " + PortReason(event.text, failure, event.number);
            // A rate the adapter can't run is no system call's failure.
            if (event.step != COM_STEP_RATE_INEXACT && event.step != COM_STEP_RATE_KEPT)
                text += " (error " + std::to_string(event.code) + ")";
            Line(now, text);
            break;
        }
        case COM_TRACE_LOCK_SKIPPED: {
            std::string text = std::string("lock ") + event.text + ": " + event.detail +
                               ", not a lock file, stands there";
            if (event.code != 0)
                text += " and can't be removed (" + SystemErrorText(event.code) + ")";
            Line(now, text + "; the port is held by flock and the exclusive flag alone");
            break;
        }
        case COM_TRACE_MODEM_LINES_KEPT:
            Line(now, std::string("modem lines left as they are: ") + event.text);
            break;
        case COM_TRACE_CLOSE:
            Line(now, "close");
            break;
        case COM_TRACE_PURGE:
            Line(now, "purge");
            break;
        case COM_TRACE_WRITE: {
            std::string text = "PC -> TX  " + Hex(event.bytes, event.count);
            if (!command_.empty()) text += "  " + command_;
            Line(now, text);
            break;
        }
        case COM_TRACE_READ:
            break;  // held above
        case COM_TRACE_TIMEOUT:
        case COM_TRACE_HANGUP:
        case COM_TRACE_ERROR:
            Line(now, Failure(event));
            break;
        case COM_TRACE_COMMAND:
            command_ = CommandName(event);
            // The detail may be null, which a std::string can't be assigned from.
            answer_ = event.detail ? event.detail : "";
            answerLength_ = event.total;
            break;
        case COM_TRACE_RETRY: {
            std::string text = "retry " + std::to_string(event.number) + " of " +
                               std::to_string(event.total) + "  " + CommandName(event);
            if (const char* reason = RetryReason(event.code))
                text += std::string("  (") + reason + ")";
            Line(now, text);
            break;
        }
        case COM_TRACE_CONNECT_TRY:
            Line(now, "connect try " + std::to_string(event.number));
            break;
    }
}
