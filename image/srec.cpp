// The S-record parser: one pass over the text, one character per step, no line
// buffer. Every byte of a record is spelled by two characters; the state that
// sees the first one only moves on, the state that sees the second forms the
// byte from both. Characters inside a record are not checked for being hex
// digits (CR and LF included), so a stray character reads as a 0 digit.
#include <array>

#include "image/image.h"
#include "image/srec_scan.h"

namespace {

constexpr std::array<std::uint8_t, 256> MakeHexTable() {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
    for (std::size_t c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    for (std::size_t c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    return table;
}

constexpr std::array<std::uint8_t, 256> kHexValue = MakeHexTable();

// Address bytes of the record types that are read; 0 for a line to skip.
unsigned AddressLength(unsigned char type) {
    switch (type) {
        case '0':
        case '1':
        case '9':
            return 2;
        case '2':
        case '8':
            return 3;
        case '3':
        case '7':
            return 4;
        default:
            return 0;
    }
}

bool IsHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whether a whole data record (S1, S2 or S3) starts at text[at] and ends by
// text[end]: every character a hex digit, its count leaving room for the
// address and the checksum, the checksum right. So strict that ordinary
// notes on a skipped line never pass for one.
bool DataRecordAt(const char* text, std::uint32_t at, std::uint32_t end) {
    if (end - at < 4 || text[at] != 'S') return false;
    const auto type = static_cast<unsigned char>(text[at + 1]);
    if (type < '1' || type > '3') return false;
    std::uint8_t sum = 0;
    std::uint32_t count = 0;
    for (std::uint32_t i = at + 2, n = 0; i + 1 < end; i += 2, ++n) {
        const auto hi = static_cast<unsigned char>(text[i]);
        const auto lo = static_cast<unsigned char>(text[i + 1]);
        if (!IsHexDigit(hi) || !IsHexDigit(lo)) return false;
        const auto byte = static_cast<std::uint8_t>(kHexValue[hi] << 4 | kHexValue[lo]);
        if (n == 0) {
            count = byte;
            if (count < AddressLength(type) + 1) return false;
        }
        sum = static_cast<std::uint8_t>(sum + byte);
        if (n == count) return sum == 0xFF;
    }
    return false;
}

// The first data record inside text[from, end), the skipped text of one line.
SrecUnseen FindUnseen(const char* text, std::uint32_t from, std::uint32_t end, bool afterRecord,
                      std::uint32_t* at) {
    for (std::uint32_t i = from; i + 4 <= end; ++i) {
        if (!DataRecordAt(text, i, end)) continue;
        *at = i;
        if (afterRecord) return SREC_UNSEEN_AFTER_RECORD;
        const bool mark = i == from + 3 && static_cast<unsigned char>(text[from]) == 0xEF &&
                          static_cast<unsigned char>(text[from + 1]) == 0xBB &&
                          static_cast<unsigned char>(text[from + 2]) == 0xBF;
        return mark ? SREC_UNSEEN_AFTER_MARK : SREC_UNSEEN_IN_LINE;
    }
    return SREC_ALL_SEEN;
}

}  // namespace

std::uint8_t SrecHexDigit(char c) {
    return kHexValue[static_cast<unsigned char>(c)];
}

int SrecParseScan(const char* text, std::uint8_t* image, std::uint32_t textLength,
                  std::uint32_t baseAddress, std::uint32_t imageSize, std::uint32_t lowAddress,
                  std::uint32_t endAddress, std::uint16_t* headerAddress,
                  std::uint32_t* startAddress, char* headerText, std::uint16_t headerTextSize,
                  SrecScan* scan) {
    // A byte at A is stored when lowAddress <= A < endAddress and
    // baseAddress <= A < baseAddress + imageSize, all in unsigned 32 bits.
    // The two ranges meet in [first, limit). When baseAddress + imageSize
    // wraps past 2^32 the window admits nothing, so no store can leave it.
    const std::uint32_t first = lowAddress > baseAddress ? lowAddress : baseAddress;
    const std::uint32_t windowEnd = baseAddress + imageSize;
    const std::uint32_t limit = endAddress < windowEnd ? endAddress : windowEnd;

    SrecState state = SREC_LINE_START;
    unsigned char previous = 0;
    unsigned char type = 0;
    unsigned addressLength = 0;
    int remaining = 0;  // bytes of an S0..S3 record still to come, checksum included
    std::uint8_t sum = 0;
    std::uint32_t address = 0;  // the data record's address field
    std::uint32_t output = 0;   // device address of the next data byte
    std::uint16_t field = 0;    // address bytes read; in S0 the header text position
    // What the scan reports. Kept once a line or a record (but for the count
    // of dropped bytes, in the branch that drops them), never a character:
    // the loop's cost per character stays what SrecParse alone costs.
    std::uint32_t recordStart = 0;
    bool sawRecord = false;
    bool sawHeader = false;
    bool sawTermination = false;
    // The text being skipped: from where, and whether a record came before
    // it on its line. Looked through once the line ends, for a record the
    // parse didn't see; lines are skipped rarely, and after a checksum
    // there is usually nothing but the line end.
    std::uint32_t skipFrom = 0;
    bool skipAfterRecord = false;
    SrecUnseen unseen = SREC_ALL_SEEN;
    std::uint32_t unseenAt = 0;
    std::uint32_t dropped = 0;
    const auto skipped = [&](std::uint32_t end) {
        if (unseen == SREC_ALL_SEEN)
            unseen = FindUnseen(text, skipFrom, end, skipAfterRecord, &unseenAt);
    };
    const auto report = [&] {
        scan->state = state;
        scan->recordStart = recordStart;
        scan->sawRecord = sawRecord;
        scan->sawHeader = sawHeader;
        scan->sawTermination = sawTermination;
        scan->unseen = unseen;
        scan->unseenAt = unseenAt;
        scan->dropped = dropped;
    };

    for (std::uint32_t i = 0; i < textLength; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto byte = static_cast<std::uint8_t>(kHexValue[previous] << 4 | kHexValue[c]);
        previous = c;

        switch (state) {
            case SREC_LINE_START:
                if (c == 'S') {
                    state = SREC_TYPE;
                    recordStart = i;
                } else if (c != '\r' && c != '\n') {
                    state = SREC_SKIP_LINE;
                    skipFrom = i;
                    skipAfterRecord = false;
                }
                break;

            case SREC_TYPE:
                // S4, S5 and S6 are skipped but still mark an S-record file.
                if (static_cast<unsigned>(c - '0') < 10) sawRecord = true;
                type = c;
                addressLength = AddressLength(c);
                if (addressLength != 0) {
                    state = SREC_COUNT_HI;
                } else {
                    state = SREC_SKIP_LINE;
                    skipFrom = recordStart;
                    skipAfterRecord = false;
                }
                break;

            case SREC_COUNT_HI:
            case SREC_ADDR_HI:
            case SREC_DATA_HI:
            case SREC_SUM_HI:
            case SREC_HDR_ADDR_HI:
            case SREC_HDR_DATA_HI:
            case SREC_START_HI:
                state = static_cast<SrecState>(state + 1);
                break;

            case SREC_COUNT_LO:
                remaining = byte;
                sum = byte;
                field = 0;
                if (type == '0') {
                    *headerAddress = 0;
                    state = SREC_HDR_ADDR_HI;
                } else if (type <= '3') {
                    address = 0;
                    state = SREC_ADDR_HI;
                } else {
                    *startAddress = 0;
                    state = SREC_START_HI;
                }
                break;

            case SREC_ADDR_LO:
                address = address << 8 | byte;
                sum = static_cast<std::uint8_t>(sum + byte);
                --remaining;
                if (++field < addressLength) {
                    state = SREC_ADDR_HI;
                } else {
                    output = address;
                    state = remaining > 1 ? SREC_DATA_HI : SREC_SUM_HI;
                }
                break;

            case SREC_DATA_LO:
                if (output >= first && output < limit)
                    image[output - baseAddress] = byte;
                else
                    ++dropped;
                ++output;
                sum = static_cast<std::uint8_t>(sum + byte);
                --remaining;
                state = remaining > 1 ? SREC_DATA_HI : SREC_SUM_HI;
                break;

            case SREC_SUM_LO:
                sum = static_cast<std::uint8_t>(sum + byte);
                if (sum != 0xFF) {
                    report();
                    return 0;
                }
                if (type == '0')
                    sawHeader = true;
                else if (type >= '7')
                    sawTermination = true;
                state = SREC_SKIP_LINE;
                skipFrom = i + 1;
                skipAfterRecord = true;
                break;

            case SREC_HDR_ADDR_LO:
                *headerAddress = static_cast<std::uint16_t>(*headerAddress << 8 | byte);
                sum = static_cast<std::uint8_t>(sum + byte);
                --remaining;
                if (++field < 2) {
                    state = SREC_HDR_ADDR_HI;
                } else {
                    field = 0;
                    if (remaining > 1) {
                        state = SREC_HDR_DATA_HI;
                    } else {
                        if (headerTextSize > 0) headerText[0] = 0;
                        state = SREC_SUM_HI;
                    }
                }
                break;

            case SREC_HDR_DATA_LO:
                // Bytes past headerTextSize are dropped but summed. The text reads
                // "ABCDEFGH.IJK": a dot goes in after the eighth byte.
                if (field < headerTextSize) headerText[field] = static_cast<char>(byte);
                ++field;
                if (field == 8 && headerTextSize > 8) {
                    headerText[8] = '.';
                    field = 9;
                }
                sum = static_cast<std::uint8_t>(sum + byte);
                --remaining;
                if (remaining > 1) {
                    state = SREC_HDR_DATA_HI;
                } else {
                    if (field < headerTextSize) headerText[field] = 0;
                    state = SREC_SUM_HI;
                }
                break;

            case SREC_START_LO:
                *startAddress = *startAddress << 8 | byte;
                sum = static_cast<std::uint8_t>(sum + byte);
                state = ++field == addressLength ? SREC_SUM_HI : SREC_START_HI;
                break;

            case SREC_SKIP_LINE:
                if (c == '\r' || c == '\n') {
                    skipped(i);
                    state = SREC_LINE_START;
                }
                break;
        }
    }
    if (state == SREC_SKIP_LINE) skipped(textLength);
    report();
    return 1;
}

int SrecParse(const char* text, std::uint8_t* image, std::uint32_t textLength,
              std::uint32_t baseAddress, std::uint32_t imageSize, std::uint32_t lowAddress,
              std::uint32_t endAddress, std::uint16_t* headerAddress, std::uint32_t* startAddress,
              char* headerText, std::uint16_t headerTextSize) {
    SrecScan scan;
    return SrecParseScan(text, image, textLength, baseAddress, imageSize, lowAddress, endAddress,
                         headerAddress, startAddress, headerText, headerTextSize, &scan);
}

std::uint32_t SrecLineAt(const char* text, std::uint32_t offset) {
    std::uint32_t line = 1;
    for (std::uint32_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
        } else if (text[i] == '\r') {
            ++line;
            if (i + 1 < offset && text[i + 1] == '\n') ++i;  // CR LF ends one line
        }
    }
    return line;
}
