// ImageLoadFile on real files, and the block test shared with the update
// worker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/image.h"
#include "tests/image_records.h"

namespace {

namespace fs = std::filesystem;

// A private directory for the test's files and a whole transfer buffer filled
// with 0x5A, so that both untouched and prepared bytes can be told apart.
class ImageLoad : public testing::Test {
protected:
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("pelmora_image_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        // Binary mode keeps the line ends exactly as the test wrote them. The temporary stream
        // closes at the end of this statement, so the whole text is on disk before a load opens
        // the path.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // A failed ASSERT leaves only this helper: it reports the first wrong byte, and the calling
    // test goes on.
    void ExpectBufferUntouched() const {
        for (std::uint32_t i = 0; i < XFER_BUFFER_SIZE; ++i)
            ASSERT_EQ(0x5A, buffer_[i]) << "at " << i;
    }

    fs::path dir_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(XFER_BUFFER_SIZE, 0x5A);
    // No load here yields 1234, so finding it afterwards shows that the count was not written.
    std::uint32_t blocks_ = 1234;
};

TEST_F(ImageLoad, DecodesFileCountsBlocksAndDescribesIt) {
    // An image offset is the record's address less 0x8000: 0x8800 lands at 0x800 and 0x10000 at
    // 0x8000. The latter needs an S2 record, as S1 addresses have only 16 bits.
    const std::string path =
        Write("fw.mot", Rec('0', 0, Bytes("FW v1.0")) + "\r\n" +
                            Rec('1', 0x8800, {1, 2, 3, 4, 5, 6}) + "\r\n" +
                            Rec('2', 0x10000, {0xA0, 0xA1}) + "\r\n" + Rec('9', 0x8000) + "\r\n");
    ImageInfo info;
    ASSERT_EQ(0, ImageLoadFile(path.c_str(), buffer_.data(), &blocks_, &info));
    // The six bytes at 0x800 share one 128-byte block and the two at 0x8000 another; the S0 and S9
    // records add none.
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
    // The start address stays a device address, without the 0x8000 taken off.
    EXPECT_EQ(0x8000u, info.startAddress);
}

TEST_F(ImageLoad, InfoTellsWhenHeaderAndStartAreMissing) {
    const std::string path = Write("data.mot", Rec('1', 0x8000, {0}) + "\n");
    ImageInfo info;
    ASSERT_EQ(0, ImageLoadFile(path.c_str(), buffer_.data(), &blocks_, &info));
    // A single 0x00 makes a data block, since only 0xFF counts as empty.
    EXPECT_EQ(1u, blocks_);
    EXPECT_FALSE(info.hasHeader);
    EXPECT_FALSE(info.hasStart);
    EXPECT_STREQ("", info.headerText);
}

TEST_F(ImageLoad, ZeroLengthFileGivesEmptyImage) {
    const std::string path = Write("empty.mot", "");
    ASSERT_EQ(0, ImageLoadFile(path.c_str(), buffer_.data(), &blocks_));
    EXPECT_EQ(0u, blocks_);
    // The fill with 0xFF doesn't depend on any record, and it stops at IMAGE_PREPARED.
    for (std::uint32_t i = 0; i < XFER_BUFFER_SIZE; ++i) {
        ASSERT_EQ(i < IMAGE_PREPARED ? 0xFF : 0x5A, buffer_[i]) << "at " << i;
    }
}

TEST_F(ImageLoad, UnreadablePathLeavesImageAndCount) {
    const std::string missing = (dir_ / "missing.mot").string();
    const std::string directory = dir_.string();
    // A directory can be opened on Linux and fails only when read, so the buffer must not be
    // prepared before the read has succeeded.
    for (const std::string& path : {missing, directory}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(-1, ImageLoadFile(path.c_str(), buffer_.data(), &blocks_));
        EXPECT_EQ(1234u, blocks_);
        ExpectBufferUntouched();
    }
}

TEST_F(ImageLoad, BadChecksumFailsAfterStoringWhatCameBefore) {
    // The third record is sound but follows the bad one: its offset 0x2000 must stay 0xFF, which
    // shows that decoding stops at the bad checksum.
    const std::string path =
        Write("bad.mot", Rec('1', 0x8000, {0x11}) + "\n" + BadSum(Rec('1', 0x9000, {0x22})) + "\n" +
                             Rec('1', 0xA000, {0x33}) + "\n");
    ImageInfo info;
    // A marker: a failed load must leave the caller's info as it was.
    info.headerAddress = 7;
    EXPECT_EQ(-1, ImageLoadFile(path.c_str(), buffer_.data(), &blocks_, &info));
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

    // The last block has to count through its first byte alone. With the last byte of the second
    // block (0x80 + 0x80 - 1 = 0xFF) set too, the first, second and last blocks make three.
    image[0x77FFF] = 0xFF;
    image[0x77F80] = 0x7F;  // now the first byte of the last block
    image[IMAGE_BLOCK_SIZE + IMAGE_BLOCK_SIZE - 1] = 0x01;
    EXPECT_EQ(3u, ImageCountBlocks(image.data()));
}

}  // namespace
