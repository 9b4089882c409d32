// The loader on Windows, where S-record files usually come with CRLF line
// ends: the file is read as bytes, never through text-mode translation, and
// under any name the system can hold.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/image.h"
#include "tests/support/srec.h"
#include "tests/windows/file_names.h"
#include "transfer/transfer.h"

TEST(WinImage, LoadsCrlfFileByteForByte) {
    char dir[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, dir), 0u);
    const std::string path = std::string(dir) + "pelmora-crlf.mot";

    // CR, LF, Ctrl-Z and NUL are the values text handling would alter or stop at; here they are
    // record data and must reach the buffer unchanged.
    const std::vector<std::uint8_t> data = {0x0D, 0x0A, 0x1A, 0x00, 0x41};
    // The second data record is an S2 because 0x7FF80 doesn't fit the 16-bit address of an S1.
    const std::string text = Rec('0', 0, Bytes("hdr")) + "\r\n" + Rec('1', 0x8000, data) + "\r\n" +
                             Rec('2', 0x7FF80, {0x1A}) + "\r\n" + Rec('9', 0x8000) + "\r\n";
    // Binary mode keeps each "\r\n" as written; text mode would turn it into "\r\r\n".
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);

    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE, 0);
    std::uint32_t blocks = 0;
    const int result = ImageLoadFile(path.c_str(), buffer.data(), &blocks);
    // Deleted before the checks, since a failed ASSERT returns from the test at once.
    DeleteFileA(path.c_str());
    ASSERT_EQ(result, 0);
    // One block for each data record, as the two lie far apart; the S0 and S9 records add none.
    EXPECT_EQ(blocks, 2u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 5), data);
    // The buffer starts at IMAGE_BASE, so with 0x8000 at index 0 this is index 0x77F80.
    EXPECT_EQ(buffer[0x7FF80 - IMAGE_BASE], 0x1A);
}

TEST(WinImage, LoadsFilesNamedOutsideTheCodePage) {
    ForeignFolder folder;
    const std::vector<std::uint8_t> data = {0x12, 0x34, 0x56};
    const std::string text = Rec('1', 0x8000, data) + "\r\n" + Rec('9', 0x8000) + "\r\n";
    for (const char* stem : kForeignStems) {
        const std::string path = folder.Path(std::string(stem) + ".mot");
        SCOPED_TRACE(path);
        WriteNamed(path, Bytes(text));
        // Fresh for each name, so bytes loaded under an earlier one can't pass the check.
        std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE, 0);
        std::uint32_t blocks = 0;
        ImageLoadError error;
        ASSERT_EQ(ImageLoadFile(path.c_str(), buffer.data(), &blocks, nullptr, &error), 0)
            << "error " << error.code << ", errno " << error.osError;
        EXPECT_EQ(blocks, 1u);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 3), data);
    }
}
