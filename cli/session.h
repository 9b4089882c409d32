// The session of a command that talks to the TX: its port and the line's
// options, the trace, the interrupts, the runs and the saves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "appcore/modelfile.h"
#include "cli/filenames.h"
#include "cli/outcome.h"
#include "cli/platform.h"
#include "cli/trace.h"
#include "transfer/transfer.h"

// The whole program's options, given before or after the command word.
struct Globals {
    bool quiet = false;
};

// What every command that talks to the TX takes beside its own options.
struct LineOptions {
    std::string port;
    unsigned wait = 0;  // seconds; 0 waits until cancelled
    std::string trace;  // "" for none, "-" for stderr
};

// One command's runs on the TX's port, from Begin to End: one trace file and
// clock for all of them, the interrupts answered throughout.
class Session {
public:
    Session(const Globals& globals, const LineOptions& line);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Takes the interrupts and opens the trace file when one was asked for;
    // false (and a message) when it can't be opened. Call once the command's
    // input is loaded, so that an interrupt while it is read still ends the
    // program as usual.
    bool Begin();

    // Closes the trace. A trace that could not all be written is reported
    // after everything else ("file write error! <trace>: <reason>") and makes
    // a successful status EXIT_FILE; a failed run keeps its own.
    int End(int status);

    // Downloads the TX's model data into buffer; *size is its length.
    int Download(std::vector<std::uint8_t>& buffer, std::uint32_t* size);

    // Downloads the TX's model data and saves it to target; prints "saved N
    // bytes to <target>".
    int Save(const FileName& target);

    // Writes what buffer holds to the TX: count bytes of model data for
    // OP_MODEL_UPLOAD, count firmware blocks for OP_FIRMWARE_UPDATE. When
    // backup names a file, the TX's model data is saved there first, and a
    // failed backup writes nothing. Prints the success line.
    int Write(std::int32_t operation, std::vector<std::uint8_t>& buffer, std::uint32_t count,
              const std::string& backup);

    bool quiet() const { return globals_.quiet; }

private:
    // Runs the job to its end with the bar and the interrupts in place. On
    // failure prints the message and returns the exit status; on success
    // returns EXIT_OK and leaves the success line to the caller.
    int Run(XferJob& job);
    FileName TraceName() const { return {line_.trace, Stdio::ERR}; }

    const Globals& globals_;
    const LineOptions& line_;
    std::unique_ptr<Interrupts> interrupts_;
    std::FILE* traceFile_ = nullptr;
    std::unique_ptr<TraceWriter> trace_;  // one clock for every run of the session
};
