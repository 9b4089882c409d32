/*
 * Turns fault requests into rules, chooses a rule for each frame and distorts the normal answer to
 * match. ParseFault fills a FaultRule from text, FaultPlan::Pick matches the rules against a
 * frame, and ApplyFault makes the answer from the rule picked. Pick advances counters, so it must
 * be called exactly once per frame received, while ApplyFault keeps no state.
 */
#include "sim/fault.h"

#include <algorithm>
#include <iterator>

#include "protocol/protocol.h"
#include "sim/framer.h"
#include "sim/number.h"

namespace {

// CMD for a fault on every command; the others are the commands' fault names
// in DEV_COMMANDS.
constexpr char kAnyCommand[] = "any";

struct NamedKind {
    const char* name;
    FaultKind kind;
    std::uint32_t defaultValue;  // for the kinds that take a value
};

// Read in both directions, by ParseKind and by FaultName. None has no row, so it can't be
// requested and FaultName falls through to "none" for it.
const NamedKind kKinds[] = {
    {"silent", FaultKind::Silent, 0},  {"bad-ack", FaultKind::BadAck, 0},
    {"bad-sum", FaultKind::BadSum, 0}, {"bad-start", FaultKind::BadStart, 0},
    {"noise", FaultKind::Noise, 3},    {"pause", FaultKind::Pause, 1500},
    {"hangup", FaultKind::HangUp, 0},
};

constexpr std::uint8_t kBadAckTail = 0x54;  // bad-ack: the acknowledgement with this tail
const std::uint8_t kNoise[6] = {0x00, 0xFF, 0x3C, 0xC3, 0x0F, 0xF0};  // no AA among them
constexpr std::uint8_t kBadStart = 0xA5;

// "3" selects the third matching frame alone, "3+" the third and those after it, and "*" means the
// same as "1+". Zero is refused because counting starts at 1.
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
    // Without a '=' eq is npos, and substr then takes the whole text as the name.
    const std::string name = text.substr(0, eq);
    for (const NamedKind& k : kKinds) {
        if (name != k.name) continue;
        fault->kind = k.kind;
        fault->value = k.defaultValue;
        if (eq == std::string::npos) return true;
        // A value on a kind that has no use for one makes the fault malformed, as in "silent=1".
        if (k.kind != FaultKind::Noise && k.kind != FaultKind::Pause) return false;
        // The same limit holds for both kinds: up to 600000 noise bytes, or 600000 ms (ten
        // minutes) of pause.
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

// Splits at the first two colons: "model-write:2+:noise=5" gives that command's code, first 2,
// later true, kind Noise and value 5. When it returns false, *fault may be partly filled and must
// not be used.
bool ParseFault(const std::string& text, FaultRule* fault) {
    const std::size_t c1 = text.find(':');
    // With no first colon c2 becomes npos as well, so the one test below catches both missing
    // colons.
    const std::size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
    if (c2 == std::string::npos) return false;
    std::string command = text.substr(0, c1);
    *fault = FaultRule{};
    // The argument is cut off before the name is looked up. Its limit is 24 bits, the width of a
    // write address.
    if (const std::size_t at = command.find('@'); at != std::string::npos) {
        if (!ParseNumber(command.substr(at + 1), 0xFFFFFF, &fault->arg)) return false;
        fault->hasArg = true;
        command.resize(at);
    }
    bool known = command == kAnyCommand;  // any: fault->command stays -1
    for (const DevCommandInfo& c : DEV_COMMANDS) {
        if (command == c.faultName) {
            fault->command = c.code;
            known = true;
        }
    }
    return known && ParseWhen(text.substr(c1 + 1, c2 - c1 - 1), fault) &&
           ParseKind(text.substr(c2 + 1), fault);
}

// Built from the table ParseFault searches, so the help and the parser agree on the names.
std::string FaultCommandList() {
    std::string list;
    for (const DevCommandInfo& c : DEV_COMMANDS) list += std::string(c.faultName) + ", ";
    return list + "or " + kAnyCommand;
}

FaultRule FaultPlan::Pick(const std::vector<std::uint8_t>& frame) {
    const std::uint8_t code = frame[1];
    FaultRule picked;
    bool found = false;
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        const FaultRule& f = faults_[i];
        if (f.command >= 0 && f.command != code) continue;
        // An argument is compared for these two commands alone; on a frame with another code it
        // doesn't narrow the match.
        if (f.hasArg && code == CMD_UPDATE_BLOCK && frame[2] != f.arg) continue;
        if (f.hasArg && code == CMD_UPDATE_WRITE && PayloadNumber24(frame) != f.arg) continue;
        // Counts even when an earlier rule has already won, so the loop must not stop early. With
        // "any:1:silent" and "any:2+:bad-ack", the second rule must count frame 1 to apply from
        // frame 2.
        const std::uint32_t n = ++counts_[i];
        if (!found && (n == f.first || (f.later && n > f.first))) {
            picked = f;
            found = true;
        }
    }
    return picked;
}

Answer ApplyFault(std::uint8_t code, std::vector<std::uint8_t> normal, const FaultRule& fault) {
    const DevCommandInfo* command = DevFindCommand(code);
    const bool acknowledged = !command || command->answer == ANSWER_ACK;
    Answer answer;
    switch (fault.kind) {
        case FaultKind::None:
        // The answer passes unchanged; closing the line is left to the caller.
        case FaultKind::HangUp:
            answer.bytes = std::move(normal);
            break;
        case FaultKind::Silent:
            break;
        case FaultKind::BadSum:
            if (!acknowledged) {
                answer.bytes = std::move(normal);
                // The checksum is the last byte but one, before the tail; flipping one bit is
                // enough to make it wrong.
                answer.bytes[answer.bytes.size() - 2] ^= 0x01;
                break;
            }
            [[fallthrough]];
        case FaultKind::BadAck:
            answer.bytes.assign(std::begin(DEV_ACK), std::end(DEV_ACK));
            answer.bytes.back() = kBadAckTail;
            break;
        case FaultKind::BadStart:
            answer.bytes = std::move(normal);
            answer.bytes.insert(answer.bytes.begin(), kBadStart);
            break;
        case FaultKind::Noise:
            answer.bytes.resize(fault.value + normal.size());
            // The pattern repeats when value exceeds its six bytes: 8 gives 00 FF 3C C3 0F F0 00
            // FF.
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
