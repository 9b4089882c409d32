// The faults the stand-in TX injects: their kinds, the --fault syntax that
// asks for one, the choice of fault frame by frame, and what a fault does to
// an answer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

// The kind's name in --fault and in the trace ("bad-ack", ...); "none".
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

// Parses one "CMD[@ARG]:WHEN:KIND[=VALUE]" fault; false when it is malformed.
bool ParseFault(const std::string& text, FaultRule* fault);

// The CMD words ParseFault takes, for the help: "connect, update-header, ...,
// model-write, or any".
std::string FaultCommandList();

// Decides, frame by frame, which requested fault applies. Every fault counts
// the frames it selects; the first one whose count falls in its WHEN wins.
class FaultPlan {
public:
    explicit FaultPlan(std::vector<FaultRule> faults)
        : faults_(std::move(faults)), counts_(faults_.size()) {}
    // The fault for this well-formed frame, or a rule of kind None.
    FaultRule Pick(const std::vector<std::uint8_t>& frame);

private:
    std::vector<FaultRule> faults_;
    std::vector<std::uint32_t> counts_;
};

// The answer to one frame as it goes onto the line: `bytes`, with a pause of
// `pauseMs` after the first of them.
struct Answer {
    std::vector<std::uint8_t> bytes;
    std::uint32_t pauseMs = 0;
};

// Turns the normal answer into the faulty one.
Answer ApplyFault(std::uint8_t code, std::vector<std::uint8_t> normal, const FaultRule& fault);
