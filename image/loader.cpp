// The firmware file loader: the whole file into one block, then one parse into
// the prepared image and a count of its data blocks, then the judgement of
// whether the file gave something sound to write.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "image/image.h"
#include "image/srec_scan.h"
#include "platform/filename.h"

namespace {

struct FileHandle {
    int fd;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

// No firmware file comes near this size: the whole firmware window as
// S-record text is under 2 MB. A file larger than this is read whole only
// when its start holds a record, so a disk image or a large sparse file is
// refused as what it is without reading (or allocating) gigabytes.
constexpr std::uint64_t kLookFirstAbove = std::uint64_t{64} << 20;
constexpr std::uint32_t kLookLength = std::uint32_t{64} << 10;

// Whether the first kLookLength bytes of the file hold the start of a record:
// "S" and a digit at the start of a line, as the parser takes one.
bool StartsWithARecord(int fd) {
    std::unique_ptr<char[]> head(new (std::nothrow) char[kLookLength]);
    if (!head) return true;  // no room to look: let the whole read decide
    std::uint32_t got = 0;
    while (got < kLookLength) {
        const auto n = ::read(fd, head.get() + got, kLookLength - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::uint32_t>(n);
    }
    for (std::uint32_t i = 0; i + 1 < got; ++i) {
        const bool lineStart = i == 0 || head[i - 1] == '\n' || head[i - 1] == '\r';
        if (lineStart && head[i] == 'S' && static_cast<unsigned>(head[i + 1] - '0') < 10)
            return true;
    }
    return false;
}

// Reads the whole file at path into a new block; null when it can't be opened,
// allocated or read in full, with *error telling which and the OS's reason.
// Only a regular file has a length to read: a directory or a device is a
// failed read.
std::unique_ptr<char[]> ReadWholeFile(const char* path, std::uint32_t* length,
                                      ImageLoadError* error) {
    const auto fail = [error](ImageError code, int osError) {
        error->code = code;
        error->osError = osError;
        return nullptr;
    };
    const FileHandle file{FileOpenForReading(path)};
    if (file.fd < 0) return fail(IMAGE_OPEN_ERROR, errno);
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) return fail(IMAGE_READ_ERROR, errno);
    if (S_ISDIR(status.st_mode)) return fail(IMAGE_READ_ERROR, EISDIR);
    // A device or a pipe has no errno of its own for "not a regular file": it
    // goes up as 0, and the caller words it.
    if (!S_ISREG(status.st_mode)) return fail(IMAGE_READ_ERROR, 0);
    if (static_cast<std::uint64_t>(status.st_size) > kLookFirstAbove) {
        if (!StartsWithARecord(file.fd)) return fail(IMAGE_NOT_SREC, 0);
        if (::lseek(file.fd, 0, SEEK_SET) != 0) return fail(IMAGE_READ_ERROR, errno);
    }
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > UINT32_MAX)
        return fail(IMAGE_READ_ERROR, EFBIG);

    const auto size = static_cast<std::uint32_t>(status.st_size);
    std::unique_ptr<char[]> data(new (std::nothrow) char[size]);
    if (!data) return fail(IMAGE_READ_ERROR, ENOMEM);

    std::uint32_t got = 0;
    while (got < size) {
        const auto n = ::read(file.fd, data.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(IMAGE_READ_ERROR, errno);
        if (n == 0) return fail(IMAGE_READ_ERROR, EIO);  // the file shrank under us
        got += static_cast<std::uint32_t>(n);
    }
    *length = size;
    return data;
}

// The first problem of a parsed text, in the order ImageError lists them.
ImageLoadError Judge(const char* text, int parsed, const SrecScan& scan, std::uint32_t blocks) {
    ImageLoadError error;
    if (parsed == 0) {
        error.code = IMAGE_BAD_CHECKSUM;
        error.line = SrecLineAt(text, scan.recordStart);
    } else if (scan.sawRecord && scan.state != SREC_LINE_START && scan.state != SREC_SKIP_LINE) {
        error.code = IMAGE_CUT_IN_RECORD;
        error.line = SrecLineAt(text, scan.recordStart);
    } else if (scan.unseen != SREC_ALL_SEEN) {
        error.code = scan.unseen == SREC_UNSEEN_AFTER_MARK     ? IMAGE_MARK_BEFORE_RECORD
                     : scan.unseen == SREC_UNSEEN_AFTER_RECORD ? IMAGE_SECOND_RECORD
                                                               : IMAGE_TEXT_BEFORE_RECORD;
        error.line = SrecLineAt(text, scan.unseenAt);
    } else if (!scan.sawRecord) {
        error.code = IMAGE_NOT_SREC;
    } else if (!scan.sawTermination) {
        error.code = IMAGE_NO_TERMINATION;
    } else if (blocks == 0) {
        error.code = IMAGE_NO_DATA;
    }
    return error;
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
        if (!ImageBlockIsEmpty(image + std::size_t{b} * IMAGE_BLOCK_SIZE)) ++count;
    }
    return count;
}

int ImageLoadFile(const char* path, std::uint8_t* buffer, std::uint32_t* blockCount,
                  ImageInfo* info, ImageLoadError* error) {
    ImageLoadError local;
    ImageLoadError& result = error != nullptr ? *error : local;
    result = ImageLoadError{};

    std::uint32_t length = 0;
    const std::unique_ptr<char[]> text = ReadWholeFile(path, &length, &result);
    if (!text) return -1;  // the image is left as it was

    std::memset(buffer, 0xFF, IMAGE_PREPARED);

    std::uint16_t headerAddress = 0;
    std::uint32_t startAddress = 0;
    char headerText[256] = {};
    SrecScan scan;
    const int parsed =
        SrecParseScan(text.get(), buffer, length, IMAGE_BASE, IMAGE_PREPARED, IMAGE_BASE, IMAGE_END,
                      &headerAddress, &startAddress, headerText, sizeof headerText, &scan);
    // The blocks are counted only for a parse that got through the whole text.
    const std::uint32_t blocks = parsed != 0 ? ImageCountBlocks(buffer) : 0;
    result = Judge(text.get(), parsed, scan, blocks);
    if (result.code != IMAGE_OK) return -1;
    *blockCount = blocks;

    if (info != nullptr) {
        info->hasHeader = scan.sawHeader;
        info->hasStart = scan.sawTermination;
        info->headerAddress = scan.sawHeader ? headerAddress : 0;
        info->startAddress = scan.sawTermination ? startAddress : 0;
        info->bytesOutside = scan.dropped;
        std::memcpy(info->headerText, headerText, sizeof headerText);
        info->headerText[sizeof info->headerText - 1] = 0;
    }
    return 0;
}
