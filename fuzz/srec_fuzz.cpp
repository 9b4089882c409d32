// Fuzzes SrecParse: every input is parsed with the loader's window and, when
// it is long enough, also with a small window whose shape its first 16 bytes
// pick (the text is still the whole input). Image and header buffers are allocated to their exact
// sizes, so any store outside the window the caller gave is a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/image.h"

namespace {

std::uint32_t Word(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void Check(int result) {
    if (result != 0 && result != 1) std::abort();
}

void ParseWithLoaderWindow(const char* text, std::uint32_t length) {
    static std::uint8_t* const image = new std::uint8_t[IMAGE_PREPARED];
    std::uint16_t headerAddress = 0;
    std::uint32_t startAddress = 0;
    const std::unique_ptr<char[]> headerText(new char[256]);
    Check(SrecParse(text, image, length, IMAGE_BASE, IMAGE_PREPARED, IMAGE_BASE, IMAGE_END,
                    &headerAddress, &startAddress, headerText.get(), 256));
    ImageCountBlocks(image);
}

// Shape bytes: mode, base[4], low[4], end[4], size[2], header size.
void ParseWithOddWindow(const std::uint8_t* shape, const char* text, std::uint32_t length) {
    const std::uint8_t mode = shape[0];
    const std::uint32_t rawBase = Word(shape + 1);
    const std::uint32_t rawLow = Word(shape + 5);
    const std::uint32_t rawEnd = Word(shape + 9);
    const std::uint32_t size = 1 + (std::uint32_t{shape[13]} << 8 | shape[14]) % 4096;
    const auto headerTextSize = static_cast<std::uint16_t>(shape[15] % 17);

    std::uint32_t base = rawBase;
    switch (mode & 3) {
        case 1:
            base = rawBase & 0xFFFF;
            break;  // where S1 records land
        case 2:
            base = 0xFFFFFFFF - (rawBase & 0x1FFF);
            break;  // base + size may wrap
        case 3:
            base = IMAGE_BASE;
            break;
    }
    std::uint32_t low = rawLow;
    switch (mode >> 2 & 3) {
        case 0:
            low = 0;
            break;
        case 1:
            low = base;
            break;
        case 3:
            low = base + (rawLow & 0xFF);
            break;
    }
    std::uint32_t end = rawEnd;
    switch (mode >> 4 & 3) {
        case 0:
            end = 0xFFFFFFFF;
            break;
        case 1:
            end = base + size;
            break;
        case 3:
            end = IMAGE_END;
            break;
    }

    const std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[size]);
    std::memset(image.get(), 0xFF, size);
    const std::unique_ptr<char[]> headerText(
        headerTextSize > 0 || (mode & 0x40) ? new char[headerTextSize] : nullptr);
    std::uint16_t headerAddress = 0;
    std::uint32_t startAddress = 0;
    Check(SrecParse(text, image.get(), length, base, size, low, end, &headerAddress, &startAddress,
                    headerText.get(), headerTextSize));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    const auto* text = reinterpret_cast<const char*>(data);
    const auto length = static_cast<std::uint32_t>(size);
    ParseWithLoaderWindow(text, length);
    if (size >= 16) ParseWithOddWindow(data, text, length);
    return 0;
}
