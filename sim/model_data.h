// The model data pelmora-sim holds when it is given a size and no file
// (--model-size): byte i is (i * 7 + 3) & 0xFF, a pattern in which a dropped,
// repeated or shifted byte shows. Tests and benchmarks that check what went
// through the link compare against these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::uint8_t SimModelByte(std::size_t i) {
    return static_cast<std::uint8_t>(i * 7 + 3);
}

inline std::vector<std::uint8_t> SimModelData(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = SimModelByte(i);
    return bytes;
}
