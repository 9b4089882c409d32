/*
 * Writes the bytes unchanged, by length, so embedded NULs go out too.
 */
#include "cli/console.h"

void WriteText(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}
