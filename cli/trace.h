// pelmora-cli's --trace: what happened on the line during a transfer, as text
// a user can attach to a report. One line an event, stamped with the
// milliseconds since the writer was made:
//
//      0 ms  open /dev/ttyUSB0 57600 8N1
//      2 ms  purge
//      2 ms  PC -> TX  AA 01 FF 55  CONNECT
//     14 ms  TX -> PC  AA 01 FF 54  ack
//     14 ms  retry 2 of 3  CONNECT  (after a wrong answer)
//
// Consecutive reads make one line, the answer the command waits for: an
// acknowledgement or size reply is written once its bytes are in, a data
// reply (read in pieces, its length the caller's) when the next event comes.
// The open's line too waits for the next event: a trace on stderr then
// follows the notice that the TX is awaited, which the run writes once the
// open is done, as a reader expects the two.
// Every line is flushed as it is written, so a run that hangs or is killed
// leaves its trace up to the last event. A line that can't be written is
// noted, never a reason to stop the transfer; after the first the writer
// stops trying.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "serial/trace.h"

class TraceWriter final : public IComTrace {
public:
    // Writes to `out`, which stays the caller's: it must stay open while the
    // writer lives and is not closed here. The clock starts now.
    explicit TraceWriter(std::FILE* out);
    // Writes an answer still held back.
    ~TraceWriter() override;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Called on one thread at a time: the worker's, while the job runs
    // (XferJob::m_pTrace), and then on the starter's when it drops the writer.
    void Event(const ComTraceEvent& event) override;

    // Writes an answer still held back.
    void Flush() { WriteHeld(); }

    // The system's error number of the first line that could not be
    // written; 0 while all were.
    int error() const { return error_; }

private:
    using Clock = std::chrono::steady_clock;
    long long Now() const;
    void Line(long long ms, const std::string& text);
    void WriteHeld();

    std::FILE* out_;
    Clock::time_point start_;
    std::string command_;             // the name the frames written now carry
    std::string answer_;              // the name of the answer they wait for
    std::uint32_t answerLength_ = 0;  // 0 when the caller decides it
    std::vector<std::uint8_t> held_;  // the answer's bytes read so far
    long long heldAt_ = 0;            // when its first byte was read
    std::string heldOpen_;            // the open's line, until the next event
    long long heldOpenAt_ = 0;
    int error_ = 0;
};
