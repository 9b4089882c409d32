// The firmware file loader: the whole file into one block, then one parse into
// the prepared image and a count of its data blocks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "image/image.h"

// Windows reads files in text mode unless told otherwise, which would turn CR LF
// into LF and make the bytes read disagree with the file's length; it has no
// close-on-exec flag. Elsewhere the binary flag doesn't exist.
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

struct FileHandle {
    int fd;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads the whole file at path into a new block; null when it can't be opened,
// allocated or read in full. Only a regular file has a length to read: a
// directory or a device is a failed read.
std::unique_ptr<char[]> ReadWholeFile(const char* path, std::uint32_t* length) {
    const FileHandle file{::open(path, O_RDONLY | O_BINARY | O_CLOEXEC)};
    struct stat status {};
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > UINT32_MAX)
        return nullptr;

    const auto size = static_cast<std::uint32_t>(status.st_size);
    std::unique_ptr<char[]> data(new (std::nothrow) char[size]);
    if (!data) return nullptr;

    std::uint32_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(file.fd, data.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;  // an OS error, or the file shrank under us
        got += static_cast<std::uint32_t>(n);
    }
    *length = size;
    return data;
}

}  // namespace

bool ImageBlockIsEmpty(const std::uint8_t* block) {
    for (std::uint32_t i = 0; i < IMAGE_BLOCK_SIZE; ++i) {
        if (block[i] != 0xFF) return false;
    }
    return true;
}

std::uint32_t ImageCountBlocks(const std::uint8_t* image) {
    std::uint32_t count = 0;
    for (std::uint32_t b = 0; b < IMAGE_BLOCKS; ++b) {
        if (!ImageBlockIsEmpty(image + b * IMAGE_BLOCK_SIZE)) ++count;
    }
    return count;
}

int ImageLoadFile(const char* path, std::uint8_t* buffer, std::uint32_t* blockCount,
                  ImageInfo* info) {
    std::uint32_t length = 0;
    const std::unique_ptr<char[]> text = ReadWholeFile(path, &length);
    if (!text) return -1;  // the image is left as it was

    std::memset(buffer, 0xFF, IMAGE_PREPARED);

    // The parser writes the addresses only when it reads their records, so
    // values no ordinary file uses mark "no such record": an S0 at 0xFFFF or a
    // start address of 0xFFFFFFFF reads as absent.
    std::uint16_t headerAddress = 0xFFFF;
    std::uint32_t startAddress = 0xFFFFFFFF;
    char headerText[256] = {};
    if (SrecParse(text.get(), buffer, length, IMAGE_BASE, IMAGE_PREPARED, IMAGE_BASE, IMAGE_END,
                  &headerAddress, &startAddress, headerText, sizeof headerText) == 0) {
        return -1;
    }
    *blockCount = ImageCountBlocks(buffer);

    if (info != nullptr) {
        info->hasHeader = headerAddress != 0xFFFF;
        info->hasStart = startAddress != 0xFFFFFFFF;
        info->headerAddress = info->hasHeader ? headerAddress : 0;
        info->startAddress = info->hasStart ? startAddress : 0;
        std::memcpy(info->headerText, headerText, sizeof headerText);
        info->headerText[sizeof info->headerText - 1] = 0;
    }
    return 0;
}
