// Builds S-record lines for tests and benchmarks, so that a test text reads as
// the records it holds rather than as hex digits. Plain C++: the Windows suite
// uses it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One record of the given type ('0'..'9') with a correct count and checksum,
// without a line end. The address takes the type's width: 2 bytes for S0, S1,
// S5 and S9, 3 for S2, S6 and S8, 4 for S3 and S7.
inline std::string Rec(char type, std::uint32_t address,
                       const std::vector<std::uint8_t>& data = {}) {
    const int width = (type == '2' || type == '6' || type == '8') ? 3
                      : (type == '3' || type == '7')              ? 4
                                                                  : 2;
    static const char kHex[] = "0123456789ABCDEF";
    std::string line = std::string("S") + type;
    std::uint8_t sum = 0;
    const auto put = [&](std::uint8_t byte) {
        line += kHex[byte >> 4];
        line += kHex[byte & 15];
        sum = static_cast<std::uint8_t>(sum + byte);
    };
    put(static_cast<std::uint8_t>(width + data.size() + 1));
    for (int i = width - 1; i >= 0; --i) put(static_cast<std::uint8_t>(address >> (8 * i)));
    for (std::uint8_t byte : data) put(byte);
    put(static_cast<std::uint8_t>(~sum));
    return line;
}

// The same record with its checksum off by one.
inline std::string BadSum(std::string line) {
    char& last = line.back();
    last = last == '0' ? '1' : '0';
    return line;
}

inline std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}
