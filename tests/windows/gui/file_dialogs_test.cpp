// Every operation of pelmora.exe through its file dialogs, with names the
// system's code page can't hold: the backup is saved under a name typed into
// the save dialog, and a model data file and a firmware file picked in the
// open dialog are sent, each byte for byte. scripts/wine-test runs this with
// a sim on PELMORA_TEST_PORT that holds 300 bytes of model data and writes
// what it receives to PELMORA_TEST_UPLOAD and PELMORA_TEST_IMAGE.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/resource.h"
#include "image/image.h"
#include "sim/model_data.h"
#include "tests/support/srec.h"
#include "tests/windows/exe_paths.h"
#include "tests/windows/file_names.h"
#include "tests/windows/gui/driver.h"
#include "tests/windows/wine_env.h"
#include "transfer/transfer.h"

namespace {

constexpr std::uint32_t kSimSize = 300;

// The file dialog the program opens with that title, given the name.
void Choose(DWORD pid, HWND main, const wchar_t* title, const std::string& path) {
    const HWND dialog = WaitForDialog(pid, main, 30000, title);
    ASSERT_NE(dialog, nullptr) << "no file dialog";
    ASSERT_TRUE(ChooseFile(dialog, path)) << "no file name box in the file dialog";
    for (int i = 0; i < 100 && IsWindow(dialog); ++i) Sleep(50);
    ASSERT_FALSE(IsWindow(dialog)) << "the file dialog did not take the name";
}

// The program's message box after an operation: its text, once closed.
std::wstring Outcome(DWORD pid, HWND main) {
    const HWND box = WaitForDialog(pid, main, 30000, L"pelmora");
    if (!box) return L"(no message)";
    const std::wstring text = MessageText(box);
    Press(box, IDOK);
    for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(50);
    return text;
}

// The model data file under path once it holds size bytes: a download's save
// shows no message to wait for.
std::vector<std::uint8_t> WaitForSave(const std::string& path, std::size_t size) {
    const std::wstring name = WideFromUtf8(path);
    for (int i = 0; i < 200; ++i) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) &&
            data.nFileSizeLow == size)
            return ReadNamed(path);
        Sleep(100);
    }
    ADD_FAILURE() << "nothing saved to " << path;
    return {};
}

}  // namespace

TEST(WinGuiFiles, NamesOutsideTheCodePageSaveUploadAndUpdate) {
    WINE_TEST_ENV(port, "PELMORA_TEST_PORT");
    WINE_TEST_ENV(uploaded, "PELMORA_TEST_UPLOAD");
    WINE_TEST_ENV(image, "PELMORA_TEST_IMAGE");
    RegisteredPorts ports({port});
    ASSERT_TRUE(ports.ok()) << "can't register " << port;
    ForeignFolder folder;
    Program program(BuiltExe(PELMORA_GUI_EXE));
    ASSERT_TRUE(program.started());
    const HWND main = WaitForDialog(program.pid(), nullptr);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(SelectPort(main, port)) << port << " is not listed";

    // The sim sends back what was last uploaded to it.
    std::vector<std::uint8_t> held = SimModelData(kSimSize);
    std::uint8_t seed = 1;
    for (const char* stem : kForeignStems) {
        SCOPED_TRACE(stem);
        const std::string model = folder.Path(stem + std::string(".dat"));
        Start(main, IDC_RADIO_DOWNLOAD);
        Choose(program.pid(), main, L"Select model data", model);
        EXPECT_EQ(WaitForSave(model, kSimSize), held);

        std::vector<std::uint8_t> data(kSimSize);
        for (std::uint32_t i = 0; i < kSimSize; ++i)
            data[i] = static_cast<std::uint8_t>(i * 13 + seed);
        WriteNamed(model, data);
        DeleteFileA(uploaded.c_str());
        Start(main, IDC_RADIO_UPLOAD);
        Choose(program.pid(), main, L"Select model data", model);
        EXPECT_EQ(Outcome(program.pid(), main), L"upload complete");
        EXPECT_EQ(WaitForFile(uploaded), data);
        held = std::move(data);

        const std::string firmware = folder.Path(stem + std::string(".mot"));
        WriteNamed(firmware, Bytes(TwoBlockFirmware(seed)));
        std::vector<std::uint8_t> expected(XFER_BUFFER_SIZE);
        std::uint32_t blocks = 0;
        ASSERT_EQ(ImageLoadFile(firmware.c_str(), expected.data(), &blocks), 0);
        expected.resize(IMAGE_END - IMAGE_BASE);
        DeleteFileA(image.c_str());
        Start(main, IDC_RADIO_UPDATE);
        Choose(program.pid(), main, L"Select firmware data", firmware);
        EXPECT_EQ(Outcome(program.pid(), main), L"update complete");
        EXPECT_EQ(WaitForFile(image), expected);
        ++seed;
    }

    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.WaitForExit(15000), 0u);
}
