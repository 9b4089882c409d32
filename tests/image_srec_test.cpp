// SrecParse and SrecHexDigit: decoding into the firmware image with the
// loader's window, the header and start outputs, and other windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "image/image.h"
#include "tests/support/srec.h"

namespace {

using Placed = std::vector<std::pair<std::uint32_t, std::uint8_t>>;  // image offset, value

// One SREC text with all that parsing it must leave behind. The bytes are listed by image offset
// rather than by record address, so 0x8000 in a record is offset 0 here.
struct ParseCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string text;
    // 1 also for empty, skipped or cut-off records; 0 once a complete record fails its checksum.
    int result;
    Placed bytes;  // every other byte of the prepared area stays 0xFF
    // What ImageCountBlocks must give: blocks holding at least one byte other than 0xFF. Offsets
    // 0x7F and 0x80 lie in different blocks, so one byte in each counts 2.
    std::uint32_t blocks;
};

// Leaves the first character alone, because a line that starts with a small s is skipped as no
// record at all. The text must not be empty, or begin() + 1 is out of range.
std::string Lower(std::string s) {
    // The unsigned char parameter keeps the argument within what std::tolower accepts.
    std::transform(s.begin() + 1, s.end(), s.begin() + 1,
                   [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Works on its own copy. In an S1 record index 0 is the S, 1 the type and 8 the first data digit
// (after two count and four address digits). Replacing the 0 of "05" there leaves value and
// checksum as they were, provided the stray character reads as 0.
std::string WithChar(std::string s, std::size_t at, char c) {
    s[at] = c;
    return s;
}

// Offsets are the record address less 0x8000: the S2 record at 0x7FFFE puts two bytes at 0x77FFE
// and 0x77FFF, and its other two, from 0x80000 on, are dropped. Bytes are stored as they are read,
// before the checksum is known, so a record that fails still leaves its data in the image (0x03 at
// 0x100), while the records after it are never reached.
std::vector<ParseCase> Cases() {
    // A good record put before a bad, cut-off or overlapping one, to show that bytes already
    // stored survive what follows.
    const std::string data1 = Rec('1', 0x8000, {0x01, 0x02});
    return {
        {"EmptyText", "", 1, {}, 0},
        {"HeaderAndStartOnly",
         Rec('0', 0, Bytes("HDR")) + "\n" + Rec('9', 0x8000) + "\n",
         1,
         {},
         0},
        {"S1StraddlingLowEndKeepsLastTwo",
         Rec('1', 0x7FFE, {0x11, 0x22, 0x33, 0x44}) + "\n",
         1,
         {{0, 0x33}, {1, 0x44}},
         1},
        {"S2StraddlingHighEndKeepsFirstTwo",
         Rec('2', 0x7FFFE, {0x11, 0x22, 0x33, 0x44}) + "\n",
         1,
         {{0x77FFE, 0x11}, {0x77FFF, 0x22}},
         1},
        {"RecordsOutsideWindowDropped",
         Rec('1', 0x1000, {1, 2}) + "\n" + Rec('2', 0x80000, {3}) + "\n" +
             Rec('3', 0xFFFFFFFE, {4, 5, 6, 7}) + "\n",
         1,
         {},
         0},
        {"OutsideWindowChecksumStillTested",
         BadSum(Rec('1', 0x1000, {1})) + "\n" + Rec('1', 0x8000, {2}) + "\n",
         0,
         {},
         0},
        {"CountThreeHasNoData",
         Rec('1', 0x8000) + "\n" + Rec('1', 0x8001, {0xAB}) + "\n",
         1,
         {{1, 0xAB}},
         1},
        {"BadChecksumStopsAtThatRecord",
         data1 + "\n" + BadSum(Rec('1', 0x8100, {0x03})) + "\n" + Rec('1', 0x8200, {0x04}) + "\n",
         0,
         {{0, 0x01}, {1, 0x02}, {0x100, 0x03}},
         2},
        // "S1068010" "0A" "0B" and the first digit of "0C": two bytes delivered.
        {"CutOffRecordKeepsBytesBeforeCut",
         data1 + "\n" + Rec('1', 0x8010, {0x0A, 0x0B, 0x0C}).substr(0, 13),
         1,
         {{0, 0x01}, {1, 0x02}, {0x10, 0x0A}, {0x11, 0x0B}},
         1},
        {"NoLineEndAfterLastRecord", data1, 1, {{0, 0x01}, {1, 0x02}}, 1},
        {"NoLineEndBadChecksumStillTested", BadSum(data1), 0, {{0, 0x01}, {1, 0x02}}, 1},
        {"LineEndsAndBlankLines",
         "\r\n\n" + Rec('1', 0x8000, {1}) + "\r\n\n\r\n" + Rec('1', 0x8001, {2}) + "\n" +
             Rec('1', 0x8002, {3}) + "\r" + Rec('1', 0x8003, {4}) + "\r\n",
         1,
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
         1},
        {"LinesNotStartingWithCapitalSSkipped",
         " " + Rec('1', 0x8000, {1}) + "\n" + WithChar(Rec('1', 0x8000, {2}), 0, 's') + "\n" +
             "\t" + Rec('1', 0x8000, {3}) + "\n" + "X" + Rec('1', 0x8000, {4}) + "\n" +
             Rec('1', 0x8001, {5}) + "\n",
         1,
         {{1, 5}},
         1},
        {"OtherTypesSkippedWithoutChecksum",
         BadSum(Rec('4', 0x8000, {1})) + "\n" + BadSum(Rec('5', 0x8000, {2})) + "\n" +
             BadSum(Rec('6', 0x8000, {3})) + "\n" +
             WithChar(BadSum(Rec('1', 0x8000, {4})), 1, 'X') + "\n" + Rec('1', 0x8001, {5}),
         1,
         {{1, 5}},
         1},
        {"LowerCaseHex",
         Lower(Rec('2', 0xABCD, {0xAB, 0xCD, 0xEF})) + "\n",
         1,
         {{0x2BCD, 0xAB}, {0x2BCE, 0xCD}, {0x2BCF, 0xEF}},
         1},
        // Inside a record nothing is checked: CR, LF or "G" read as a 0 digit.
        {"StrayCharactersReadAsZeroDigits",
         WithChar(Rec('1', 0x8000, {0x05}), 8, '\n') + "\n" +
             WithChar(Rec('1', 0x8001, {0x07}), 8, 'G') + "\r\n" +
             WithChar(Rec('1', 0x8002, {0x09}), 8, '\r') + "\n",
         1,
         {{0, 0x05}, {1, 0x07}, {2, 0x09}},
         1},
        {"LaterRecordOverwrites",
         data1 + "\n" + Rec('1', 0x8001, {0x09}) + "\n",
         1,
         {{0, 0x01}, {1, 0x09}},
         1},
        {"OnlyFFBytesCountNoBlock", Rec('1', 0x8000, {0xFF, 0xFF}) + "\n", 1, {}, 0},
        {"OneByteInEachOfTwoBlocks",
         Rec('1', 0x807F, {0x00, 0x01}) + "\n",
         1,
         {{0x7F, 0x00}, {0x80, 0x01}},
         2},
        {"LastBlockCounts", Rec('2', 0x7FFFF, {0x00}) + "\n", 1, {{0x77FFF, 0x00}}, 1},
        {"StartRecordChangesNothing", Rec('9', 0x8000) + "\n", 1, {}, 0},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class LoaderWindow : public testing::TestWithParam<ParseCase> {};

// Compares the whole image with one built from the case's list, so a byte stored in the wrong
// place fails just as a missing one does.
TEST_P(LoaderWindow, StoresExactlyTheAdmittedBytes) {
    const ParseCase& c = GetParam();
    // With 0xFF everywhere, a stray write of any other value shows up, and untouched blocks are
    // not counted.
    std::vector<std::uint8_t> image(IMAGE_PREPARED, 0xFF);
    std::uint16_t headerAddress = 0;
    std::uint32_t startAddress = 0;
    char headerText[256] = {};

    // The text goes in as pointer and length. The first address pair places the image buffer, the
    // second limits which addresses are admitted.
    EXPECT_EQ(c.result,
              SrecParse(c.text.data(), image.data(), static_cast<std::uint32_t>(c.text.size()),
                        IMAGE_BASE, IMAGE_PREPARED, IMAGE_BASE, IMAGE_END, &headerAddress,
                        &startAddress, headerText, sizeof headerText));

    std::vector<std::uint8_t> expected(IMAGE_PREPARED, 0xFF);
    // Offsets are not range-checked, so a new case must keep them below IMAGE_PREPARED.
    for (const auto& [offset, value] : c.bytes) expected[offset] = value;
    for (std::uint32_t i = 0; i < IMAGE_PREPARED; ++i) {
        // ASSERT ends the test at the first difference; a shifted image would otherwise report
        // nearly every byte. The block count below is therefore only checked on a matching image.
        ASSERT_EQ(expected[i], image[i]) << "at image offset 0x" << std::hex << i;
    }
    EXPECT_EQ(c.blocks, ImageCountBlocks(image.data()));
}

// The last argument names each test after its case, as in
// Records/LoaderWindow.StoresExactlyTheAdmittedBytes/EmptyText, instead of by a number.
INSTANTIATE_TEST_SUITE_P(Records, LoaderWindow, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Parses text with a header buffer of 32 '#' of which headerTextSize may be used.
struct Outputs {
    // Has no value until Parse sets it.
    int result;
    // This and the start address begin with patterns that no record in the cases carries, so an
    // output left alone differs from one set to 0.
    std::uint16_t headerAddress = 0xBEEF;
    std::uint32_t startAddress = 0xDEADBEEF;
    // The parentheses matter: braces would make a string of two characters, code 32 and '#'.
    std::string headerText = std::string(32, '#');
};

// Runs SrecParse with the loader's window. headerTextSize may be smaller than the buffer but must
// not exceed its 32 bytes.
Outputs Parse(const std::string& text, std::uint16_t headerTextSize = 32) {
    Outputs out;
    std::vector<std::uint8_t> image(IMAGE_PREPARED, 0xFF);
    // The parser writes straight into the string's storage. Its length stays 32 whatever is
    // written, so terminators and leftovers can be compared too.
    out.result = SrecParse(text.data(), image.data(), static_cast<std::uint32_t>(text.size()),
                           IMAGE_BASE, IMAGE_PREPARED, IMAGE_BASE, IMAGE_END, &out.headerAddress,
                           &out.startAddress, out.headerText.data(), headerTextSize);
    EXPECT_EQ(0u, ImageCountBlocks(image.data()))
        << "header and start records never touch the image";
    return out;
}

// The inserted dot takes up room like any other character, and the terminator is written only if a
// byte is left. Twelve letters, dot and terminator make 14 bytes; ten letters with size 10 end at
// "ABCDEFGH.I" without a terminator.
TEST(SrecHeader, TextGetsDotAfterEighthByteAndEndsWhereThereIsRoom) {
    struct {
        const char* header;
        std::uint16_t size;
        // Where a terminator is expected the length is given explicitly, since a plain literal
        // would stop at the \0.
        std::string expected;  // the first bytes of the buffer; the rest stays '#'
    } const cases[] = {
        {"ABCDEFGHIJKL", 32, std::string("ABCDEFGH.IJKL\0", 14)},
        {"ABCDEFGH", 32, std::string("ABCDEFGH.\0", 10)},
        {"ABCDEFG", 32, std::string("ABCDEFG\0", 8)},
        {"", 32, std::string("\0", 1)},
        {"ABCDEFGHIJ", 10, "ABCDEFGH.I"},
        {"ABCDEFGHIJ", 9, "ABCDEFGH."},
        {"ABCDEFGHIJ", 8, "ABCDEFGH"},
        {"ABCDEFG", 7, "ABCDEFG"},
        {"ABCDEFG", 4, "ABCD"},
        {"", 0, ""},
        {"ABC", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " size " + std::to_string(c.size));
        // The parser is told c.size while the buffer really has 32 bytes, so writing too far
        // damages the '#' filling instead of foreign memory.
        const Outputs out = Parse(Rec('0', 0x1234, Bytes(c.header)) + "\n", c.size);
        EXPECT_EQ(1, out.result);
        EXPECT_EQ(0x1234, out.headerAddress);
        EXPECT_EQ(0xDEADBEEFu, out.startAddress);
        // With size 4, for example, "ABCD" must be followed by 28 untouched '#'.
        EXPECT_EQ(c.expected + std::string(32 - c.expected.size(), '#'), out.headerText);
    }
}

// The buffer is not cleared between headers. The first leaves "ABCDEFGH.IJ" and a terminator, 12
// bytes; "XY" and its terminator replace the first three, and "DEFGH.IJ" stays behind them.
TEST(SrecHeader, SecondHeaderWritesOverFirstFromPositionZero) {
    const Outputs out =
        Parse(Rec('0', 0, Bytes("ABCDEFGHIJ")) + "\n" + Rec('0', 0x0102, Bytes("XY")) + "\n");
    EXPECT_EQ(0x0102, out.headerAddress);
    EXPECT_EQ(std::string("XY\0DEFGH.IJ\0", 12) + std::string(20, '#'), out.headerText);
}

// Addresses are built in the output itself, one byte at a time: "S70512" leaves 0x12, not
// 0x12000000, and an S9 record with a bad checksum still leaves 0x8000. The data record holds 0xFF
// because Parse expects no counted block.
TEST(SrecOutputs, TouchedOnlyByTheirOwnRecords) {
    struct {
        const char* name;
        std::string text;
        int result;
        std::uint16_t headerAddress;
        std::uint32_t startAddress;
    } const cases[] = {
        {"data only", Rec('1', 0x8000, {0xFF}) + "\n", 1, 0xBEEF, 0xDEADBEEF},
        {"S7", Rec('7', 0x12345678) + "\n", 1, 0xBEEF, 0x12345678},
        {"S8", Rec('8', 0xABCDEF) + "\n", 1, 0xBEEF, 0xABCDEF},
        {"S9", Rec('9', 0x8000) + "\n", 1, 0xBEEF, 0x8000},
        {"last start wins", Rec('9', 0x1111) + "\n" + Rec('8', 0x222222) + "\n", 1, 0xBEEF,
         0x222222},
        {"S9 bad checksum", BadSum(Rec('9', 0x8000)), 0, 0xBEEF, 0x8000},
        {"S5 ignored", Rec('5', 0x1234) + "\n", 1, 0xBEEF, 0xDEADBEEF},
        // Reaching the count byte clears the value before it is built.
        {"S7 cut after count", "S705", 1, 0xBEEF, 0},
        {"S7 cut in address", "S70512", 1, 0xBEEF, 0x12},
        {"S0 cut after count", "S00F", 1, 0, 0xDEADBEEF},
        {"S0 cut before count", "S00", 1, 0xBEEF, 0xDEADBEEF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outputs out = Parse(c.text);
        EXPECT_EQ(c.result, out.result);
        EXPECT_EQ(c.headerAddress, out.headerAddress);
        EXPECT_EQ(c.startAddress, out.startAddress);
        // No case delivers a header text byte, and an S0 record cut after its count must not write
        // a terminator either.
        EXPECT_EQ(std::string(32, '#'), out.headerText);
    }
}

// A small window away from the loader's: bytes land at A - baseAddress only
// inside both [lowAddress, endAddress) and the window itself.
TEST(SrecWindow, StoresOnlyWhereBothRangesAdmit) {
    struct {
        const char* name;
        // base and size describe the buffer; low and end filter addresses, with end excluded. In
        // the first case the byte at 0x0FE + i has value i, so 0x104 gets 6 at offset 4 and 0x10B
        // gets 13 at offset 11.
        std::uint32_t base, size, low, end;
        std::string text;
        Placed bytes;
    } const cases[] = {
        {"low and end inside window",
         0x100,
         16,
         0x104,
         0x10C,
         Rec('1', 0x0FE, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}),
         {{4, 6}, {5, 7}, {6, 8}, {7, 9}, {8, 10}, {9, 11}, {10, 12}, {11, 13}}},
        {"window inside low and end",
         0x100,
         4,
         0,
         0xFFFFFFFF,
         Rec('1', 0x0FF, {1, 2, 3, 4, 5, 6}),
         {{0, 2}, {1, 3}, {2, 4}, {3, 5}}},
        {"empty range",
         0x100,
         16,
         0x108,
         0x108,
         Rec('1', 0x100, std::vector<std::uint8_t>(16, 0)),
         {}},
        {"window near the top",
         0xFFFFFFE0,
         16,
         0,
         0xFFFFFFFF,
         Rec('3', 0xFFFFFFEE, {1, 2, 3, 4}),
         {{14, 1}, {15, 2}}},
        {"output address wraps to 0",
         0,
         16,
         0,
         0xFFFFFFFF,
         Rec('3', 0xFFFFFFFE, {1, 2, 3, 4}),
         {{0, 3}, {1, 4}}},
        // baseAddress + imageSize wraps to 0: the unsigned rule admits nothing.
        {"window end wraps", 0xFFFFFFF0, 16, 0, 0xFFFFFFFF, Rec('3', 0xFFFFFFF0, {1, 2}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xEE occurs in no record here, so any write shows.
        std::vector<std::uint8_t> image(c.size + 8, 0xEE);  // 8 guard bytes past the window
        std::vector<std::uint8_t> expected = image;
        for (const auto& [offset, value] : c.bytes) expected[offset] = value;
        std::uint16_t headerAddress = 0;
        std::uint32_t startAddress = 0;
        // No case has an S0 record, so a null header buffer of size 0 will do.
        EXPECT_EQ(
            1, SrecParse(c.text.data(), image.data(), static_cast<std::uint32_t>(c.text.size()),
                         c.base, c.size, c.low, c.end, &headerAddress, &startAddress, nullptr, 0));
        // Covers the guard bytes as well, so a write just past the window fails.
        EXPECT_EQ(expected, image);
    }
}

// The characters next to each digit range ('/', ':', '@', 'G', '`', 'g') catch a limit that is off
// by one. 0xB0 and 0xC1 are '0' and 'A' with the top bit set; they must not pass as digits,
// whether char is signed or not.
TEST(SrecHexDigit, DigitsInBothCasesAndZeroForAllElse) {
    const std::pair<char, int> cases[] = {
        {'0', 0},
        {'9', 9},
        {'A', 10},
        {'F', 15},
        {'a', 10},
        {'f', 15},
        {'G', 0},
        {'g', 0},
        {'/', 0},
        {':', 0},
        {'@', 0},
        {'`', 0},
        {'\n', 0},
        {'\0', 0},
        {'S', 0},
        {static_cast<char>(0xB0), 0},
        {static_cast<char>(0xC1), 0},
    };
    // The code is printed as a number because some of these characters are unprintable.
    for (const auto& [c, value] : cases)
        EXPECT_EQ(value, SrecHexDigit(c)) << "character " << int(c);
}

}  // namespace
