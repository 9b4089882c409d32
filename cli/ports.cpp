#include "cli/ports.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return text;
}

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// ---- the verbose lines

std::string KindText(const ComPortInfo& port) {
    switch (port.kind) {
        case COM_PORT_USB: {
            std::string text = "USB";
            if (port.vid && port.pid) {
                text += ' ';
                text += Hex4(*port.vid);
                text += ':';
                text += Hex4(*port.pid);
            }
            return text;
        }
        case COM_PORT_ONBOARD:
            return "on-board";
        case COM_PORT_VIRTUAL: {
            std::string text = "virtual";
            if (port.simPid) {
                text += " (pelmora-sim, pid ";
                text += std::to_string(*port.simPid);
                text += ')';
            }
            return text;
        }
        case COM_PORT_OTHER:
            break;
    }
    return "other";
}

// A part for a string the system gave; nothing for an absent or empty one.
void Add(std::string* line, const char* label, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    *line += "  ";
    if (*label) {
        *line += label;
        *line += ' ';
    }
    *line += Printable(*value);
}

// ---- JSON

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

std::string Printable(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!IsControl(c)) {
            out += ch;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (IsControl(c)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string PortsVerboseText(const std::vector<ComPortInfo>& ports) {
    std::string text;
    for (const ComPortInfo& port : ports) {
        std::string line = Printable(port.path);
        line += "  ";
        line += KindText(port);
        Add(&line, "", port.manufacturer);
        Add(&line, "", port.product);
        Add(&line, "serial", port.serial);
        Add(&line, "", port.friendlyName);
        Add(&line, "hardware", port.hardwareId);
        Add(&line, "", port.byId);
        text += line + "\n";
    }
    return text;
}

std::string PortsJson(const std::vector<ComPortInfo>& ports) {
    std::string text = "[";
    const char* separator = "\n";
    for (const ComPortInfo& port : ports) {
        text += separator;
        separator = ",\n";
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
    return text + (ports.empty() ? "]\n" : "\n]\n");
}
