/*
 * Converts with strtoull, after refusing a sign, which strtoull would accept and, for a minus,
 * wrap round to an unsigned value.
 */
#include "sim/number.h"

#include <cerrno>
#include <cstdlib>

bool ParseNumber(const std::string& text, std::uint32_t max, std::uint32_t* value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *value = static_cast<std::uint32_t>(v);
    return true;
}
