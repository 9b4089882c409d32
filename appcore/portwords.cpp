/*
 * Builds one line of text about a port: KindText supplies the opening words, then Add appends the
 * optional strings in a fixed order, leaving out those absent or empty.
 */
#include "appcore/portwords.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace {

std::string Hex4(std::uint16_t value) {
    char text[8];
    // Zero-padded to four digits, so 0x403 gives "0403"; a 16-bit value never needs more, so the
    // buffer has room to spare.
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return text;
}

std::string KindText(const ComPortInfo& port) {
    switch (port.kind) {
        case COM_PORT_USB:
            // Both IDs must be present; with just one, the text falls back to plain "USB".
            return port.vid && port.pid ? "USB " + Hex4(*port.vid) + ":" + Hex4(*port.pid) : "USB";
        case COM_PORT_ONBOARD:
            return "on-board";
        case COM_PORT_VIRTUAL:
            return port.simPid ? "virtual (pelmora-sim, pid " + std::to_string(*port.simPid) + ")"
                               : "virtual";
        case COM_PORT_OTHER:
            break;
    }
    return "other";
}

// A part for a string the system gave; nothing for an absent or empty one.
void Add(std::string* text, const char* label, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    *text += "  ";
    // An empty label adds no extra space after the separator.
    if (*label) {
        *text += label;
        *text += ' ';
    }
    *text += *value;
}

}  // namespace

std::string PortDescription(const ComPortInfo& port) {
    std::string text = KindText(port);
    Add(&text, "", port.manufacturer);
    Add(&text, "", port.product);
    Add(&text, "serial", port.serial);
    Add(&text, "", port.friendlyName);
    Add(&text, "hardware", port.hardwareId);
    Add(&text, "", port.byId);
    return text;
}
