// The rate a serial line is set to, as the driver holds it. A pseudo-terminal
// carries bytes at any rate, so a test must read the rate back to know which
// one the code under test asked for.
#pragma once

#include <cstdint>

struct LineRate {
    std::uint32_t output = 0;
    std::uint32_t input = 0;
};

// Reads the line's rates through any open descriptor of it (either side of a
// pseudo-terminal). False, with errno set, when the driver refuses.
bool ReadLineRate(int fd, LineRate* rate);
