#include "sim/fault.h"

#include <algorithm>

#include "protocol/protocol.h"
#include "sim/framer.h"
#include "sim/options.h"

namespace {

struct NamedCommand {
    const char* name;
    int code;
};

const NamedCommand kCommands[] = {
    {"connect", CMD_CONNECT},
    {"update-header", CMD_UPDATE_HEADER},
    {"update-size", CMD_UPDATE_SIZE},
    {"update-step-a", CMD_UPDATE_STEP_A},
    {"update-block", CMD_UPDATE_BLOCK},
    {"update-step-b", CMD_UPDATE_STEP_B},
    {"update-step-c", CMD_UPDATE_STEP_C},
    {"update-write", CMD_UPDATE_WRITE},
    {"update-end", CMD_UPDATE_END},
    {"model-size", CMD_MODEL_SIZE},
    {"model-read", CMD_MODEL_READ},
    {"model-write", CMD_MODEL_WRITE},
    {"any", -1},
};

struct NamedKind {
    const char* name;
    FaultKind kind;
    std::uint32_t defaultValue;  // for the kinds that take a value
};

const NamedKind kKinds[] = {
    {"silent", FaultKind::Silent, 0},  {"bad-ack", FaultKind::BadAck, 0},
    {"bad-sum", FaultKind::BadSum, 0}, {"bad-start", FaultKind::BadStart, 0},
    {"noise", FaultKind::Noise, 3},    {"pause", FaultKind::Pause, 1500},
    {"hangup", FaultKind::HangUp, 0},
};

const std::uint8_t kBadAck[4] = {FRAME_HEAD, CMD_CONNECT, 0xFF, 0x54};
const std::uint8_t kNoise[6] = {0x00, 0xFF, 0x3C, 0xC3, 0x0F, 0xF0};  // no AA among them
constexpr std::uint8_t kBadStart = 0xA5;

bool ParseWhen(const std::string& text, FaultRule* fault) {
    if (text == "*") {
        fault->first = 1;
        fault->later = true;
        return true;
    }
    std::string count = text;
    fault->later = !count.empty() && count.back() == '+';
    if (fault->later) count.pop_back();
    return ParseNumber(count, 0xFFFFFFFF, &fault->first) && fault->first >= 1;
}

bool ParseKind(const std::string& text, FaultRule* fault) {
    const std::size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    for (const NamedKind& k : kKinds) {
        if (name != k.name) continue;
        fault->kind = k.kind;
        fault->value = k.defaultValue;
        if (eq == std::string::npos) return true;
        if (k.kind != FaultKind::Noise && k.kind != FaultKind::Pause) return false;
        return ParseNumber(text.substr(eq + 1), 600000, &fault->value);
    }
    return false;
}

}  // namespace

const char* FaultName(FaultKind kind) {
    for (const NamedKind& k : kKinds)
        if (k.kind == kind) return k.name;
    return "none";
}

bool ParseFault(const std::string& text, FaultRule* fault) {
    const std::size_t c1 = text.find(':');
    const std::size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
    if (c2 == std::string::npos) return false;
    std::string command = text.substr(0, c1);
    *fault = FaultRule{};
    if (const std::size_t at = command.find('@'); at != std::string::npos) {
        if (!ParseNumber(command.substr(at + 1), 0xFFFFFF, &fault->arg)) return false;
        fault->hasArg = true;
        command.resize(at);
    }
    bool known = false;
    for (const NamedCommand& c : kCommands) {
        if (command == c.name) {
            fault->command = c.code;
            known = true;
        }
    }
    return known && ParseWhen(text.substr(c1 + 1, c2 - c1 - 1), fault) &&
           ParseKind(text.substr(c2 + 1), fault);
}

FaultRule FaultPlan::Pick(const std::vector<std::uint8_t>& frame) {
    const std::uint8_t code = frame[1];
    FaultRule picked;
    bool found = false;
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        const FaultRule& f = faults_[i];
        if (f.command >= 0 && f.command != code) continue;
        if (f.hasArg && code == CMD_UPDATE_BLOCK && frame[2] != f.arg) continue;
        if (f.hasArg && code == CMD_UPDATE_WRITE && PayloadNumber24(frame) != f.arg) continue;
        const std::uint32_t n = ++counts_[i];
        if (!found && (n == f.first || (f.later && n > f.first))) {
            picked = f;
            found = true;
        }
    }
    return picked;
}

Answer ApplyFault(std::uint8_t code, std::vector<std::uint8_t> normal, const FaultRule& fault) {
    const bool acknowledged = code != CMD_MODEL_SIZE && code != CMD_MODEL_READ;
    Answer answer;
    switch (fault.kind) {
        case FaultKind::None:
        case FaultKind::HangUp:
            answer.bytes = std::move(normal);
            break;
        case FaultKind::Silent:
            break;
        case FaultKind::BadSum:
            if (!acknowledged) {
                answer.bytes = std::move(normal);
                answer.bytes[answer.bytes.size() - 2] ^= 0x01;
                break;
            }
            [[fallthrough]];
        case FaultKind::BadAck:
            answer.bytes.assign(kBadAck, kBadAck + 4);
            break;
        case FaultKind::BadStart:
            answer.bytes = std::move(normal);
            answer.bytes.insert(answer.bytes.begin(), kBadStart);
            break;
        case FaultKind::Noise:
            answer.bytes.resize(fault.value + normal.size());
            for (std::uint32_t i = 0; i < fault.value; ++i)
                answer.bytes[i] = kNoise[i % sizeof kNoise];
            std::copy(normal.begin(), normal.end(), answer.bytes.begin() + fault.value);
            break;
        case FaultKind::Pause:
            answer.bytes = std::move(normal);
            answer.pauseMs = fault.value;
            break;
    }
    return answer;
}
