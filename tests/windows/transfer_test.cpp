// The three transfers through the real workers, over the Win32 link, against
// pelmora-sim on the COM port Wine maps. scripts/wine-test starts the sim
// with 300 bytes of model data, and for the upload and the update with the
// files it saves what it received to.
#include "transfer/transfer.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "image/image.h"
#include "serial/serial.h"
#include "sim/model_data.h"
#include "tests/support/link_reason.h"
#include "tests/windows/wine_env.h"

namespace {

constexpr std::uint32_t kSimSize = 300;

std::int32_t RunJob(std::int32_t op, const std::string& port, std::uint8_t* buffer, XferJob* job) {
    job->m_nOperation = op;
    job->m_strPort = port;
    job->m_pBuffer = buffer;
    return XferRun(*job).result;
}

}  // namespace

TEST(WinTransfer, Download) {
    WINE_TEST_ENV(port, "PELMORA_TEST_PORT");
    std::vector<std::uint8_t> buffer(MODEL_MAX_SIZE, 0);
    XferJob job;
    ASSERT_EQ(RunJob(OP_MODEL_DOWNLOAD, port, buffer.data(), &job), XFER_OK) << LinkReason(port);
    ASSERT_EQ(job.m_nDataSize, kSimSize);
    buffer.resize(kSimSize);
    EXPECT_EQ(buffer, SimModelData(kSimSize));
}

TEST(WinTransfer, Upload) {
    WINE_TEST_ENV(port, "PELMORA_TEST_PORT");
    WINE_TEST_ENV(saved, "PELMORA_TEST_UPLOAD");
    std::vector<std::uint8_t> data(kSimSize);
    for (std::uint32_t i = 0; i < kSimSize; ++i) data[i] = static_cast<std::uint8_t>(255 - i);
    XferJob job;
    job.m_nDataSize = kSimSize;
    ASSERT_EQ(RunJob(OP_MODEL_UPLOAD, port, data.data(), &job), XFER_OK) << LinkReason(port);
    EXPECT_EQ(WaitForFile(saved), data);
}

TEST(WinTransfer, UploadOfWrongSizeIsRefused) {
    WINE_TEST_ENV(port, "PELMORA_TEST_PORT");
    std::vector<std::uint8_t> data(kSimSize - 1, 0x5A);
    XferJob job;
    job.m_nDataSize = kSimSize - 1;
    EXPECT_EQ(RunJob(OP_MODEL_UPLOAD, port, data.data(), &job), XFER_SIZE_MISMATCH);
}

// Blocks at the start, the header block and the last block of the image; the
// sim's raw copy covers the whole image, so the empty blocks it never saw
// must read as 0xFF there too.
TEST(WinTransfer, FirmwareUpdate) {
    WINE_TEST_ENV(port, "PELMORA_TEST_PORT");
    WINE_TEST_ENV(saved, "PELMORA_TEST_IMAGE");
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE, 0xFF);
    const std::uint32_t image = IMAGE_END - IMAGE_BASE;
    for (std::uint32_t at : {0u, std::uint32_t{IMAGE_HEADER_OFFSET}, image - IMAGE_BLOCK_SIZE})
        for (std::uint32_t i = 0; i < IMAGE_BLOCK_SIZE; ++i)
            buffer[at + i] = static_cast<std::uint8_t>(at / IMAGE_BLOCK_SIZE + i);
    XferJob job;
    job.m_nBlockCount = ImageCountBlocks(buffer.data());
    ASSERT_EQ(job.m_nBlockCount, 3u);
    ASSERT_EQ(RunJob(OP_FIRMWARE_UPDATE, port, buffer.data(), &job), XFER_OK) << LinkReason(port);
    buffer.resize(image);
    EXPECT_EQ(WaitForFile(saved), buffer);
}

TEST(WinTransfer, MissingPortIsPortError) {
    std::vector<std::uint8_t> buffer(MODEL_MAX_SIZE, 0);
    XferJob job;
    EXPECT_EQ(RunJob(OP_MODEL_DOWNLOAD, "COM98", buffer.data(), &job), XFER_PORT_ERROR);
}
