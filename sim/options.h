// The stand-in TX's command line: what to serve, what data to hold, which
// faults to inject and where to trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a fault does to the answer of a frame it selects.
enum class FaultKind {
    None,
    Silent,    // no answer at all
    BadAck,    // AA 01 FF 54 instead of the answer
    BadSum,    // a size or data reply with a wrong checksum (BadAck for the rest)
    BadStart,  // a wrong first byte, then the normal answer
    Noise,     // `value` garbage bytes, then the normal answer
    Pause,     // the first byte, `value` ms of silence, the rest
    HangUp,    // close the line and end
};

const char* FaultName(FaultKind kind);

struct FaultRule {
    int command = -1;  // a CMD_ code, or -1 for any command
    bool hasArg = false;
    std::uint32_t arg = 0;    // block number or write address
    std::uint32_t first = 1;  // the first matching frame (1-based) it applies to
    bool later = false;       // and every matching frame after it
    FaultKind kind = FaultKind::None;
    std::uint32_t value = 0;
};

struct SimOptions {
    std::string port;        // serve this device instead of a new pseudo-terminal
    std::uint32_t baud = 0;  // 0: no pacing
    bool registerPort = true;
    std::string link;
    std::string modelFile;
    bool hasModelSize = false;
    std::uint32_t modelSize = 256;
    bool hasReportSize = false;
    std::uint32_t reportSize = 0;
    std::vector<FaultRule> faults;
    std::uint32_t hangupAfter = 0;  // 0: never
    std::string trace;
    std::string saveUpload;
    std::string saveImage;
};

enum class ParseResult { Run, Help, Version, Error };

// Parses argv[1..]; on Error, *error says what was wrong.
ParseResult ParseOptions(int argc, char** argv, SimOptions* options, std::string* error);

// Parses one "CMD[@ARG]:WHEN:KIND[=VALUE]" fault; false when it is malformed.
bool ParseFault(const std::string& text, FaultRule* fault);

const char* HelpText();
