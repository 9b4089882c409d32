// ImageLoadFile on real files, and the block test shared with the update
// worker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "image/image.h"
#include "tests/support/srec.h"
#include "transfer/transfer.h"

namespace {

namespace fs = std::filesystem;

// A private directory for the test's files and a whole transfer buffer filled
// with 0x5A, so that both untouched and prepared bytes can be told apart.
class ImageLoad : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pelmora_image_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    void ExpectBufferUntouched() const {
        for (std::uint32_t i = 0; i < XFER_BUFFER_SIZE; ++i)
            ASSERT_EQ(0x5A, buffer_[i]) << "at " << i;
    }

    fs::path dir_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(XFER_BUFFER_SIZE, 0x5A);
    std::uint32_t blocks_ = 1234;
};

TEST_F(ImageLoad, DecodesFileCountsBlocksAndDescribesIt) {
    const std::string path =
        Write("fw.mot", Rec('0', 0, Bytes("FW v1.0")) + "\r\n" +
                            Rec('1', 0x8800, {1, 2, 3, 4, 5, 6}) + "\r\n" +
                            Rec('2', 0x10000, {0xA0, 0xA1}) + "\r\n" + Rec('9', 0x8000) + "\r\n");
    ImageInfo info;
    ASSERT_EQ(0, ImageLoadFile(path.c_str(), buffer_.data(), &blocks_, &info));
    EXPECT_EQ(2u, blocks_);

    std::vector<std::uint8_t> expected(XFER_BUFFER_SIZE, 0x5A);
    std::fill(expected.begin(), expected.begin() + IMAGE_PREPARED, 0xFF);
    for (int i = 0; i < 6; ++i)
        expected[IMAGE_HEADER_OFFSET + i] = static_cast<std::uint8_t>(i + 1);
    expected[0x8000] = 0xA0;
    expected[0x8001] = 0xA1;
    EXPECT_EQ(expected, buffer_);

    EXPECT_TRUE(info.hasHeader);
    EXPECT_EQ(0, info.headerAddress);
    EXPECT_STREQ("FW v1.0", info.headerText);
    EXPECT_TRUE(info.hasStart);
    EXPECT_EQ(0x8000u, info.startAddress);
}

// The header and start outputs follow the records read, whatever addresses
// they hold: an S0 at 0xFFFF and a start at 0xFFFFFFFF are records like any.
TEST_F(ImageLoad, InfoTellsWhichRecordsWereRead) {
    struct {
        const char* name;
        std::string text;
        bool hasHeader;
        std::uint16_t headerAddress;
        const char* headerText;
        std::uint32_t startAddress;
    } cases[] = {
        {"NoHeader", Rec('1', 0x8000, {0}) + "\n" + Rec('9', 0x1234) + "\n", false, 0, "", 0x1234},
        {"AddressesOfAllOnes",
         Rec('0', 0xFFFF, Bytes("x")) + "\n" + Rec('1', 0x8000, {0}) + "\n" + Rec('7', 0xFFFFFFFF) +
             "\n",
         true, 0xFFFF, "x", 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("info.mot", c.text);
        ImageInfo info;
        ASSERT_EQ(0, ImageLoadFile(path.c_str(), buffer_.data(), &blocks_, &info));
        EXPECT_EQ(1u, blocks_);
        EXPECT_EQ(c.hasHeader, info.hasHeader);
        EXPECT_EQ(c.headerAddress, info.headerAddress);
        EXPECT_STREQ(c.headerText, info.headerText);
        EXPECT_TRUE(info.hasStart);  // a file without one isn't loaded
        EXPECT_EQ(c.startAddress, info.startAddress);
    }
}

// A sound file needs its termination record, but nothing after it: no final
// line end, or lines the parser skips.
TEST_F(ImageLoad, TerminationRecordEndsASoundFile) {
    const std::string data = Rec('2', 0x8000, {0x12}) + "\r\n";
    struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"S9WithoutFinalLineEnd", data + Rec('9', 0x8000)},
        {"S8", data + Rec('8', 0x8000) + "\r\n"},
        {"S7ThenSkippedLines", data + Rec('7', 0x8000) + "\n\n; end\nS5030001FB\n"},
        {"TerminationBeforeTheData", Rec('9', 0x8000) + "\n" + data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("sound.mot", c.text);
        ImageLoadError error;
        error.code = IMAGE_NO_DATA;
        ASSERT_EQ(0, ImageLoadFile(path.c_str(), buffer_.data(), &blocks_, nullptr, &error));
        EXPECT_EQ(1u, blocks_);
        EXPECT_EQ(0x12, buffer_[0]);
        EXPECT_EQ(IMAGE_OK, error.code);
    }
}

// A data record that the parse skips over (after a byte-order mark, after
// another record's checksum on the same line, after other text) would be
// lost without a word: the load is refused, naming its line. Skipped text
// that holds no whole data record stays accepted as before.
TEST_F(ImageLoad, ADataRecordThatTheParseWouldSkipIsRefused) {
    const std::string first = Rec('1', 0x8000, {0x01, 0x02});
    const std::string second = Rec('1', 0x8020, {0x03});
    const std::string end = Rec('9', 0x8000) + "\r\n";
    const std::string mark = "\xEF\xBB\xBF";
    struct {
        const char* name;
        std::string text;
        ImageError code;  // IMAGE_OK: loads
        std::uint32_t line;
    } cases[] = {
        {"MarkBeforeTheFirstRecord", mark + first + "\r\n" + second + "\r\n" + end,
         IMAGE_MARK_BEFORE_RECORD, 1},
        {"MarkAloneInAOneLineFile", mark + first, IMAGE_MARK_BEFORE_RECORD, 1},
        {"TwoRecordsOnALine", first + "\n" + first + second + "\n" + end, IMAGE_SECOND_RECORD, 2},
        {"SecondRecordAfterABlank", first + " " + second + "\r" + end, IMAGE_SECOND_RECORD, 1},
        {"SecondRecordOnTheLastLine", end + first + second, IMAGE_SECOND_RECORD, 2},
        {"SecondRecordOutsideTheWindow", first + Rec('3', 0x100000, {7}) + "\n" + end,
         IMAGE_SECOND_RECORD, 1},
        {"IndentedRecord", first + "\n  " + Rec('2', 0x8040, {9}) + "\n" + end,
         IMAGE_TEXT_BEFORE_RECORD, 2},
        // Only the first such record is reported, before a missing S9.
        {"TwoUnseenAndNoEnd", "x" + first + "\n" + mark + second + "\n", IMAGE_TEXT_BEFORE_RECORD,
         1},
        // Nothing that reads as a whole data record: skipped as ever.
        {"MarkBeforeAHeader", mark + Rec('0', 0, Bytes("HDR")) + "\n" + first + "\n" + end,
         IMAGE_OK, 0},
        {"NotesAfterTheChecksum", first + "  ; S1 is the first block\n" + end, IMAGE_OK, 0},
        // A termination record there goes unseen too, and is missed as such.
        {"TerminationAfterTheData", first + Rec('9', 0x8000) + "\n", IMAGE_NO_TERMINATION, 0},
        {"LowerCaseRecordLine", first + "\n" + "s" + second.substr(1) + "\n" + end, IMAGE_OK, 0},
        {"RecordWithAWrongChecksumInANote", first + "\n; " + BadSum(second) + "\n" + end, IMAGE_OK,
         0},
        {"RecordWithANonHexDigitInANote", first + "\n; S1" + second.substr(2, 6) + "G" + "\n" + end,
         IMAGE_OK, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("unseen.mot", c.text);
        blocks_ = 1234;
        ImageLoadError error;
        EXPECT_EQ(c.code == IMAGE_OK ? 0 : -1,
                  ImageLoadFile(path.c_str(), buffer_.data(), &blocks_, nullptr, &error));
        EXPECT_EQ(c.code, error.code);
        EXPECT_EQ(c.line, error.line);
        EXPECT_EQ(c.code == IMAGE_OK ? 1u : 1234u, blocks_);
    }
}

// Data outside the window is no fault of the file, but it is counted: the
// tools say how much the update leaves out.
TEST_F(ImageLoad, CountsTheBytesOutsideTheWindow) {
    const std::string path =
        Write("outside.mot", Rec('1', 0x7FFE, {1, 2, 3, 4}) + "\n" + Rec('2', 0x7FFFF, {5, 6, 7}) +
                                 "\n" + Rec('3', 0xFFFF0000, {8}) + "\n" + Rec('9', 0x8000) + "\n");
    ImageInfo info;
    ASSERT_EQ(0, ImageLoadFile(path.c_str(), buffer_.data(), &blocks_, &info));
    EXPECT_EQ(2u + 2u + 1u, info.bytesOutside);
    EXPECT_EQ(2u, blocks_);
}

// Files that give nothing sound to write. The first problem in the order
// below is the one reported: no S-record text, a bad checksum, a text ending
// inside a record, no termination record, no data block.
TEST_F(ImageLoad, RefusesFilesWithNothingSoundToWrite) {
    using Placed = std::vector<std::pair<std::uint32_t, std::uint8_t>>;  // image offset, value
    const std::string data = Rec('1', 0x8000, {0x01, 0x02}) + "\n";
    const std::string end = Rec('9', 0x8000) + "\n";
    const std::string cut =
        Rec('1', 0x8010, {0x0A, 0x0B, 0x0C}).substr(0, 13);  // up to 0B and a digit
    const Placed decoded = {{0, 0x01}, {1, 0x02}};
    struct {
        const char* name;
        std::string text;
        ImageError code;
        std::uint32_t line;
        Placed bytes;  // what the failed load leaves in the image
    } cases[] = {
        {"Empty", "", IMAGE_NOT_SREC, 0, {}},
        {"IntelHex",
         ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n",
         IMAGE_NOT_SREC,
         0,
         {}},
        // Ending on an "S" would be inside a record, but no S-record came before.
        {"NoTypeDigitAfterS",
         "Some notes\nSX0380007C\n" + std::string("\0\x01\xFF\nS", 5),
         IMAGE_NOT_SREC,
         0,
         {}},
        {"BadChecksumOnItsLine",
         "\r\n" + data + "\r" + BadSum(Rec('1', 0x8100, {0x03})) + "\n" + end,
         IMAGE_BAD_CHECKSUM,
         4,
         {{0, 0x01}, {1, 0x02}, {0x100, 0x03}}},
        {"TerminationWithBadChecksum", data + BadSum(Rec('9', 0x8000)) + "\n", IMAGE_BAD_CHECKSUM,
         2, decoded},
        {"CutInsideARecord",
         data + cut,
         IMAGE_CUT_IN_RECORD,
         2,
         {{0, 0x01}, {1, 0x02}, {0x10, 0x0A}, {0x11, 0x0B}}},
        // Inside a record a line end reads as a 0 digit ("0" CR gives 0x00): it
        // doesn't end the record.
        {"CutRecordThenLineEnd",
         data + cut + "\r\n",
         IMAGE_CUT_IN_RECORD,
         2,
         {{0, 0x01}, {1, 0x02}, {0x10, 0x0A}, {0x11, 0x0B}, {0x12, 0x00}}},
        {"CutAfterTheS", data + "\r\n\r\nS", IMAGE_CUT_IN_RECORD, 4, decoded},
        {"CutInsideTheTermination", data + Rec('9', 0x8000).substr(0, 6), IMAGE_CUT_IN_RECORD, 2,
         decoded},
        {"CutAtALineEnd",
         data + Rec('1', 0x8002, {0x03}) + "\n",
         IMAGE_NO_TERMINATION,
         0,
         {{0, 0x01}, {1, 0x02}, {2, 0x03}}},
        {"HeaderOnly", Rec('0', 0, Bytes("HDR")) + "\n", IMAGE_NO_TERMINATION, 0, {}},
        {"OnlySkippedRecords", "S5030001FB\n", IMAGE_NO_TERMINATION, 0, {}},
        {"HeaderAndTermination", Rec('0', 0, Bytes("HDR")) + "\n" + end, IMAGE_NO_DATA, 0, {}},
        {"SkippedLinesAndTermination", "; notes\nS5030001FB\n" + end, IMAGE_NO_DATA, 0, {}},
        {"DataOutsideTheWindow",
         Rec('1', 0x7FFF, {0x01}) + "\n" + Rec('2', 0x80000, {0x02}) + "\n" +
             Rec('3', 0xFFFFFFFF, {0x03}) + "\n" + end,
         IMAGE_NO_DATA,
         0,
         {}},
        {"DataAllFF", Rec('1', 0x8000, {0xFF, 0xFF}) + "\n" + end, IMAGE_NO_DATA, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(buffer_.begin(), buffer_.end(), 0x5A);
        const std::string path = Write("refused.mot", c.text);
        ImageInfo info;
        info.headerAddress = 7;
        ImageLoadError error;
        EXPECT_EQ(-1, ImageLoadFile(path.c_str(), buffer_.data(), &blocks_, &info, &error));
        EXPECT_EQ(c.code, error.code);
        EXPECT_EQ(c.line, error.line);
        EXPECT_EQ(0, error.osError);
        EXPECT_EQ(1234u, blocks_);
        EXPECT_EQ(7, info.headerAddress);

        std::vector<std::uint8_t> expected(XFER_BUFFER_SIZE, 0x5A);
        std::fill(expected.begin(), expected.begin() + IMAGE_PREPARED, 0xFF);
        for (const auto& [offset, value] : c.bytes) expected[offset] = value;
        EXPECT_TRUE(expected == buffer_);
    }
}

TEST_F(ImageLoad, UnreadablePathLeavesImageAndCount) {
    const std::string missing = (dir_ / "missing.mot").string();
    const std::string directory = dir_.string();
    struct {
        const std::string& path;
        ImageError code;
        int osError;
    } cases[] = {
        {missing, IMAGE_OPEN_ERROR, ENOENT},
        {directory, IMAGE_READ_ERROR, EISDIR},
        {"/dev/null", IMAGE_READ_ERROR, 0},  // no regular file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ImageLoadError error;
        EXPECT_EQ(-1, ImageLoadFile(c.path.c_str(), buffer_.data(), &blocks_, nullptr, &error));
        EXPECT_EQ(c.code, error.code);
        EXPECT_EQ(c.osError, error.osError);
        EXPECT_EQ(1234u, blocks_);
        ExpectBufferUntouched();
    }
}

// Sizes no firmware file comes near, as sparse files: without a record at
// the start such a file is no S-record text, told without reading it whole;
// with one, it is too large to read.
TEST_F(ImageLoad, HugeFilesAreJudgedByTheirStart) {
    const std::uint64_t fiveGiB = std::uint64_t{5} << 30;
    struct {
        const char* name;
        std::string start;
        ImageError code;
        int osError;
    } cases[] = {
        {"zeros.mot", "", IMAGE_NOT_SREC, 0},
        {"binary.mot",
         std::string("\x7F"
                     "ELF\x02\x01\x01",
                     7),
         IMAGE_NOT_SREC, 0},
        {"records.mot", Rec('1', 0x8000, {0x11}) + "\n", IMAGE_READ_ERROR, EFBIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.start);
        if (::truncate(path.c_str(), static_cast<off_t>(fiveGiB)) != 0)
            GTEST_SKIP() << "no sparse file of 5 GiB here";
        ImageLoadError error;
        EXPECT_EQ(-1, ImageLoadFile(path.c_str(), buffer_.data(), &blocks_, nullptr, &error));
        EXPECT_EQ(c.code, error.code);
        EXPECT_EQ(c.osError, error.osError);
        ExpectBufferUntouched();
        fs::remove(path);
    }
}

TEST_F(ImageLoad, BadChecksumFailsAfterStoringWhatCameBefore) {
    const std::string path =
        Write("bad.mot", Rec('1', 0x8000, {0x11}) + "\n" + BadSum(Rec('1', 0x9000, {0x22})) + "\n" +
                             Rec('1', 0xA000, {0x33}) + "\n");
    ImageInfo info;
    info.headerAddress = 7;
    ImageLoadError error;
    EXPECT_EQ(-1, ImageLoadFile(path.c_str(), buffer_.data(), &blocks_, &info, &error));
    EXPECT_EQ(IMAGE_BAD_CHECKSUM, error.code);
    EXPECT_EQ(2u, error.line);
    EXPECT_EQ(1234u, blocks_);
    EXPECT_EQ(7, info.headerAddress);
    std::vector<std::uint8_t> expected(XFER_BUFFER_SIZE, 0x5A);
    std::fill(expected.begin(), expected.begin() + IMAGE_PREPARED, 0xFF);
    expected[0] = 0x11;
    expected[0x1000] = 0x22;  // the bad record's byte is stored before its checksum is seen
    EXPECT_EQ(expected, buffer_);
}

TEST(ImageBlocks, AnyNonFFByteMakesADataBlock) {
    std::vector<std::uint8_t> image(IMAGE_PREPARED, 0xFF);
    EXPECT_TRUE(ImageBlockIsEmpty(image.data()));
    EXPECT_EQ(0u, ImageCountBlocks(image.data()));

    image[0] = 0xFE;        // first byte of the first block
    image[0x77FFF] = 0x00;  // last byte of the last block
    image[0x78000] = 0x00;  // past the image: never counted
    image[0x7FFFF] = 0x00;
    EXPECT_FALSE(ImageBlockIsEmpty(image.data()));
    EXPECT_FALSE(ImageBlockIsEmpty(image.data() + 0x77F80));
    EXPECT_TRUE(ImageBlockIsEmpty(image.data() + IMAGE_BLOCK_SIZE));
    EXPECT_EQ(2u, ImageCountBlocks(image.data()));

    image[0x77FFF] = 0xFF;
    image[0x77F80] = 0x7F;  // now the first byte of the last block
    image[IMAGE_BLOCK_SIZE + IMAGE_BLOCK_SIZE - 1] = 0x01;
    EXPECT_EQ(3u, ImageCountBlocks(image.data()));
}

}  // namespace
