// The stand-in TX's command line: what to serve, what data to hold, which
// faults to inject and where to trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/fault.h"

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
    bool hasFlipUploadByte = false;
    std::uint32_t flipUploadByte = 0;  // the byte an upload keeps inverted
    std::string trace;
    bool verbose = false;      // report what the TX took in on stderr
    std::string pacingReport;  // where to write how closely the pacing kept time
    std::string saveUpload;
    std::string saveImage;
};

enum class ParseResult { Run, Help, Version, Error };

// Parses argv[1..]; on Error, *error says what was wrong.
ParseResult ParseOptions(int argc, char** argv, SimOptions* options, std::string* error);

const char* HelpText();
