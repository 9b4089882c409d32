// The firmware image: an S-record file decoded into a window of the transfer
// buffer that mirrors the TX's firmware addresses.
//
// Image byte i stands for device address 0x8000 + i. Addresses 0x8000 up to,
// not including, 0x80000 are taken from the file; every byte the file doesn't
// set reads 0xFF. The image is cut into 3,840 blocks of 128 bytes; a block with
// any byte other than 0xFF is a data block, and only data blocks are counted
// and sent.
//
// Nothing here knows of windows or the TX. SrecParse and SrecHexDigit touch
// only their arguments and keep no state; ImageLoadFile reads one file.
#pragma once

#include <cstdint>

enum : std::uint32_t {
    IMAGE_BASE = 0x8000,       // device address of image byte 0
    IMAGE_END = 0x80000,       // first device address past the image
    IMAGE_PREPARED = 0x80000,  // bytes of the buffer set to 0xFF before a load
    IMAGE_BLOCK_SIZE = 128,
    IMAGE_BLOCKS = (IMAGE_END - IMAGE_BASE) / IMAGE_BLOCK_SIZE,  // 3,840
    IMAGE_HEADER_OFFSET = 0x800,  // the six update header bytes, device 0x8800
};

// Parser states, in the order of the state table.
enum SrecState : int {
    SREC_LINE_START = 0,
    SREC_TYPE,
    SREC_COUNT_HI,
    SREC_COUNT_LO,
    SREC_ADDR_HI,
    SREC_ADDR_LO,
    SREC_DATA_HI,
    SREC_DATA_LO,
    SREC_SUM_HI,
    SREC_SUM_LO,
    SREC_HDR_ADDR_HI,
    SREC_HDR_ADDR_LO,
    SREC_HDR_DATA_HI,
    SREC_HDR_DATA_LO,
    SREC_START_HI,
    SREC_START_LO,
    SREC_SKIP_LINE,
};

// The value of one hexadecimal digit; 0 for any other character.
std::uint8_t SrecHexDigit(char c);

// Decodes S-record text into the image window [image, image + imageSize),
// which stands for device addresses from baseAddress on. A data byte at device
// address A is stored only when lowAddress <= A < endAddress and it falls
// inside the window; others are dropped silently. Bytes are stored as they are
// decoded, before their record's checksum is tested.
//
// headerAddress, startAddress and headerText are written only when a record of
// their kind is read (S0; S7/S8/S9; S0). The header text gets a "." after its
// eighth byte and ends with a 0 byte where there is room.
//
// Returns 1 when all textLength characters were processed (a record cut short
// by the end of the text included), 0 at the first record whose checksum is
// wrong.
int SrecParse(const char* text, std::uint8_t* image, std::uint32_t textLength,
              std::uint32_t baseAddress, std::uint32_t imageSize, std::uint32_t lowAddress,
              std::uint32_t endAddress, std::uint16_t* headerAddress, std::uint32_t* startAddress,
              char* headerText, std::uint16_t headerTextSize);

// True when all 128 bytes of the block are 0xFF. The loader's count and the
// update worker's choice of blocks to send share this one test.
bool ImageBlockIsEmpty(const std::uint8_t* block);

// Number of data blocks among the 3,840 blocks of the image.
std::uint32_t ImageCountBlocks(const std::uint8_t* image);

// What a load found besides the image; for tools that describe a file.
struct ImageInfo {
    std::uint16_t headerAddress = 0;
    std::uint32_t startAddress = 0;
    bool hasHeader = false;  // an S0 record was read
    bool hasStart = false;   // an S7, S8 or S9 record was read
    // Data bytes the file sets outside the image (below 0x8000 or from
    // 0x80000 on): accepted, since firmware files often carry a region the
    // update doesn't write, but never written to the TX.
    std::uint32_t bytesOutside = 0;
    char headerText[256] = {};
};

// Why a load failed. The loader tests in this order and reports the first
// that holds.
enum ImageError : int {
    IMAGE_OK = 0,
    IMAGE_OPEN_ERROR,     // the file can't be opened; osError tells why
    IMAGE_READ_ERROR,     // it can't be read in full, or isn't a regular file; osError
    IMAGE_BAD_CHECKSUM,   // the record starting on line has a wrong checksum
    IMAGE_CUT_IN_RECORD,  // the text ends inside the record starting on line
    // A data record (S1, S2, S3) on line that the parse can't see, so its
    // bytes would be missing from the image without a word:
    IMAGE_MARK_BEFORE_RECORD,  // a byte-order mark before it, which makes the line skipped
    IMAGE_SECOND_RECORD,       // after another record's checksum on the same line
    IMAGE_TEXT_BEFORE_RECORD,  // after other text at the start of a line that is skipped
    IMAGE_NOT_SREC,            // no line starts with "S" and a type digit: not S-record text
    IMAGE_NO_TERMINATION,      // no S7, S8 or S9 record: most likely a file cut at a line end
    IMAGE_NO_DATA,             // not one data block: nothing to write to the TX
};

struct ImageLoadError {
    ImageError code = IMAGE_OK;
    // From 1, for IMAGE_BAD_CHECKSUM, IMAGE_CUT_IN_RECORD and the three kinds
    // of unseen record; else 0.
    std::uint32_t line = 0;
    // The errno value for IMAGE_OPEN_ERROR and IMAGE_READ_ERROR, else 0. A read
    // error with 0 is a file that is no regular file (a device, a pipe).
    int osError = 0;
};

// Loads the S-record file at path (UTF-8 on Windows) into buffer (at least
// IMAGE_PREPARED bytes): reads it whole, fills the first 0x80000 bytes with
// 0xFF, parses it and counts the data blocks into *blockCount. Returns 0, or -1 when the file gives
// nothing sound to write (see ImageError); error, if given, is set either way.
//
// A failed open or read leaves buffer as it was; after any later failure it
// holds what was decoded up to that point. *blockCount and info (the S0 and
// start addresses and the header text) are written only on success.
int ImageLoadFile(const char* path, std::uint8_t* buffer, std::uint32_t* blockCount,
                  ImageInfo* info = nullptr, ImageLoadError* error = nullptr);
