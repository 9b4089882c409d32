// placeholder: replaced by the S-record parser
#include "image/image.h"
std::uint8_t SrecHexDigit(char) { return 0; }
int SrecParse(const char*, std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
              std::uint32_t, std::uint16_t*, std::uint32_t*, char*, std::uint16_t) { return 0; }
