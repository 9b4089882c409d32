// placeholder: replaced by the firmware file loader
#include "image/image.h"
bool ImageBlockIsEmpty(const std::uint8_t* block) {
    for (unsigned i = 0; i < IMAGE_BLOCK_SIZE; ++i) if (block[i] != 0xFF) return false;
    return true;
}
std::uint32_t ImageCountBlocks(const std::uint8_t*) { return 0; }
int ImageLoadFile(const char*, std::uint8_t*, std::uint32_t*, ImageInfo*) { return -1; }
