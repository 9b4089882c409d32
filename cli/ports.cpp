/*
 * Turns port names and ComPortInfo records into the text of the port listings, building each
 * result in memory and returning it without printing anything. The two plain forms pass the
 * system's strings through Shown, while the JSON form passes them through JsonString, which asks
 * Utf8Length which bytes may be copied as they are. The Json overloads turn a missing value into a
 * bare null, so PortsJson receives finished JSON values and adds only keys, commas and brackets.
 * No state is kept between calls.
 */
#include "cli/ports.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appcore/portwords.h"
#include "appcore/reasons.h"

namespace {

// Pads with zeros, so 0x403 gives "0403"; 16 bits never need more than four digits, which fit the
// buffer with its terminator.
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return text;
}

// The parameter is unsigned because a signed char from 0x80 up would be negative and so count as
// below 0x20.
bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// ---- JSON

// The length of the well-formed UTF-8 sequence at text[at] (the table of
// well-formed byte sequences in the Unicode standard: no overlong forms, no
// surrogates, nothing above U+10FFFF); 0 when there is none.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    // Reads past the end give 0, which no continuation range accepts, so a sequence cut short by
    // the end of the text fails the checks below.
    const auto byte = [&](std::size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    const unsigned first = byte(0);
    if (first < 0x80) return 1;
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        // Only the second byte's range depends on the first: 0xE0 0x9F would begin an overlong
        // form, 0xED 0xA0 a surrogate.
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

// A value that is present but empty becomes "" in quotes; only a missing one becomes null.
std::string Json(const std::optional<std::string>& value) {
    return value ? JsonString(*value) : "null";
}

std::string Json(const std::optional<std::uint16_t>& value) {
    return value ? JsonString(Hex4(*value)) : "null";
}

std::string Json(const std::optional<long>& value) {
    return value ? std::to_string(*value) : "null";
}

const char* KindName(ComPortKind kind) {
    switch (kind) {
        case COM_PORT_USB:
            return "usb";
        case COM_PORT_ONBOARD:
            return "on-board";
        case COM_PORT_VIRTUAL:
            return "virtual";
        case COM_PORT_OTHER:
            break;
    }
    return "other";
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char ch = text[at];
        const auto c = static_cast<unsigned char>(ch);
        const std::size_t length = Utf8Length(text, at);
        if (length == 0) {
            out += "\\ufffd";
            ++at;
            continue;
        }
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (IsControl(c)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    out += '"';
    return out;
}

std::string PortsText(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += Shown(name) + "\n";
    return text;
}

std::string PortsVerboseText(const std::vector<ComPortInfo>& ports) {
    std::string text;
    for (const ComPortInfo& port : ports) {
        text += Shown(port.path) + "  " + Shown(PortDescription(port)) + "\n";
    }
    return text;
}

std::string PortsJson(const std::vector<ComPortInfo>& ports) {
    std::string text = "[";
    // Written before each object, so the comma falls between objects and none trails the last.
    const char* separator = "\n";
    for (const ComPortInfo& port : ports) {
        text += separator;
        separator = ",\n";
        // The order here is the order of the keys in the output. Each value must already be valid
        // JSON, since it is appended unescaped.
        const std::pair<const char*, std::string> fields[] = {
            {"path", JsonString(port.path)},
            {"kind", JsonString(KindName(port.kind))},
            {"vid", Json(port.vid)},
            {"pid", Json(port.pid)},
            {"manufacturer", Json(port.manufacturer)},
            {"product", Json(port.product)},
            {"serial", Json(port.serial)},
            {"by_id", Json(port.byId)},
            {"sim_pid", Json(port.simPid)},
            {"friendly_name", Json(port.friendlyName)},
            {"hardware_id", Json(port.hardwareId)},
        };
        const char* comma = "";
        text += "  {";
        for (const auto& [key, value] : fields) {
            text += comma;
            comma = ", ";
            text += '"';
            text += key;
            text += "\": ";
            text += value;
        }
        text += '}';
    }
    // An empty list gives "[]" on one line.
    return text + (ports.empty() ? "]\n" : "\n]\n");
}
