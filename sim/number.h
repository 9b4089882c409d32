// How the stand-in TX reads a number on its command line, options and
// --fault rules alike.
#pragma once

#include <cstdint>
#include <string>

// A whole unsigned number (decimal, or hexadecimal with 0x) no larger than
// max, as every number on the command line is written (faults' included).
bool ParseNumber(const std::string& text, std::uint32_t max, std::uint32_t* value);
