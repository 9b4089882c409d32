// Model data files on Windows answer as the plain "wb" and "rb" opens would:
// a read-only backup is refused and kept, and a file another program holds
// open for writing can still be sent. Every name the system can hold is
// saved and loaded, whatever its code page.
#include "appcore/modelfile.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/errortext.h"
#include "sim/model_data.h"
#include "tests/windows/file_names.h"
#include "tests/windows/full_disk.h"
#include "transfer/transfer.h"

namespace {

// The system's words for a model file's failure, "" for none.
std::string ErrorText(const ModelFileFailure& failure) {
    return failure.code != 0 ? SystemErrorText(failure.code) : "";
}

std::string TempPath(const char* name) {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + "pelmora-modelfile-" + name;
}

void Write(const std::string& path, const std::string& text) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
}

std::string Read(const std::string& path) {
    std::vector<std::uint8_t> buffer(65535);
    std::uint32_t size = 0;
    if (ModelFileLoad(path.c_str(), buffer.data(), &size) != FILE_OK) return "(unreadable)";
    return std::string(buffer.begin(), buffer.begin() + size);
}

}  // namespace

TEST(WinModelFile, AReadOnlyBackupIsRefusedAndKept) {
    const std::string path = TempPath("readonly.dat");
    Write(path, "earlier backup");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::uint8_t fresh[] = {1, 2, 3};
    EXPECT_EQ(ModelFileCheckTarget(path.c_str()), FILE_OPEN_ERROR);
    EXPECT_EQ(ModelFileSave(path.c_str(), fresh, sizeof fresh), FILE_OPEN_ERROR);
    EXPECT_NE(ModelFileLastFailure().code, 0);
    EXPECT_EQ(Read(path), "earlier backup");
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path.c_str());
}

TEST(WinModelFile, TargetCheckNamesWhatASaveWouldRefuse) {
    EXPECT_EQ(ModelFileCheckTarget(TempPath("no-such-folder\\backup.dat").c_str()),
              FILE_OPEN_ERROR);
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    EXPECT_EQ(ModelFileCheckTarget(folder), FILE_OPEN_ERROR);
    EXPECT_EQ(ModelFileCheckTarget(TempPath("new.dat").c_str()), FILE_OK);
    EXPECT_EQ(GetFileAttributesA(TempPath("new.dat").c_str()),
              INVALID_FILE_ATTRIBUTES);  // nothing made
}

TEST(WinModelFile, AFileHeldOpenForWritingCanBeSent) {
    const std::string path = TempPath("held.dat");
    Write(path, "model data");
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Read(path), "model data");
    CloseHandle(writer);
    DeleteFileA(path.c_str());
}

// A new file and one saved over, under each name: the bytes land exactly,
// load back the same, and no temporary file is left beside them.
TEST(WinModelFile, NamesOutsideTheCodePageSaveAndLoad) {
    ForeignFolder folder;
    const std::vector<std::uint8_t> earlier = SimModelData(10);
    const std::vector<std::uint8_t> data = SimModelData(300);
    std::vector<std::string> names;
    for (const char* stem : kForeignStems) {
        const std::string name = std::string(stem) + ".dat";
        SCOPED_TRACE(name);
        names.push_back(name);
        const std::string path = folder.Path(name);
        for (const auto* bytes : {&earlier, &data}) {
            EXPECT_EQ(ModelFileCheckTarget(path.c_str()), FILE_OK);
            ASSERT_EQ(ModelFileSave(path.c_str(), bytes->data(),
                                    static_cast<std::uint32_t>(bytes->size())),
                      FILE_OK)
                << ErrorText(ModelFileLastFailure());
            EXPECT_EQ(ReadNamed(path), *bytes);
        }
        std::vector<std::uint8_t> buffer(MODEL_MAX_SIZE, 0xEE);
        std::uint32_t size = 0;
        ASSERT_EQ(ModelFileLoad(path.c_str(), buffer.data(), &size), FILE_OK)
            << ErrorText(ModelFileLastFailure());
        buffer.resize(size);
        EXPECT_EQ(buffer, data);
    }
    std::vector<std::string> entries = folder.Entries();
    std::sort(entries.begin(), entries.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(entries, names);
}

// The data are written to the temporary file but can't take the target's
// name (one the system refuses): as for a target a "wb" open refuses, the
// save is an open error, and the temporary file is gone.
TEST(WinModelFile, ATargetNameThatCantBeTakenIsAnOpenError) {
    ForeignFolder folder;
    const std::uint8_t fresh[] = {1, 2, 3};
    const std::string path = folder.Path("model|data.dat");
    EXPECT_EQ(ModelFileSave(path.c_str(), fresh, sizeof fresh), FILE_OPEN_ERROR);
    EXPECT_NE(ModelFileLastFailure().code, 0);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{});
}

// A save on a full disk leaves the old file byte for byte as it was, both
// where the new bytes go to a temporary file beside it and where no
// temporary file can be made (a folder whose path leaves no room for its
// name) and the file is written in place. In place, a save whose bytes fit
// in the room the old ones held still succeeds, and it is the same file.
TEST(WinModelFile, AFailedSaveOnAFullDiskKeepsTheOldFile) {
    FullDisk disk;
    if (disk.folder().empty()) GTEST_SKIP() << FullDisk::SkipReason();
    // Long enough that no temporary file's name fits beside the target
    // (the system's names, "pel" and up to four hex digits and ".tmp", are
    // one character longer or shorter with the clock: at 252 even the
    // shortest passes MAX_PATH), short enough that the target itself
    // (258 characters with its name) needs no long-path prefix.
    const std::size_t room = disk.folder().size() + 1;
    const std::string deep = std::string(room < 252 ? 252 - room : 1, 'd');
    disk.Folder(deep);
    std::vector<std::uint8_t> earlier(100);
    for (std::size_t i = 0; i < earlier.size(); ++i)
        earlier[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    const std::vector<std::uint8_t> bigger(8192, 0x3C);
    const std::string beside = disk.File("backup.dat", earlier);
    const std::string inPlace = disk.File(deep + "\\b.dat", earlier);
    const std::string fits = disk.File(deep + "\\c.dat", bigger);
    disk.Fill();

    const std::vector<std::uint8_t> data = SimModelData(20480);
    for (const std::string& path : {beside, inPlace}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ModelFileSave(path.c_str(), data.data(), 20480), FILE_WRITE_ERROR);
        EXPECT_NE(ModelFileLastFailure().code, 0);
        EXPECT_EQ(ReadNamed(path), earlier);
    }

    const auto fileIndex = [](const std::string& path) {
        BY_HANDLE_FILE_INFORMATION info{};
        const HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    };
    const std::uint64_t before = fileIndex(fits);
    const std::vector<std::uint8_t> smaller = SimModelData(4096);
    EXPECT_EQ(ModelFileSave(fits.c_str(), smaller.data(), 4096), FILE_OK)
        << ErrorText(ModelFileLastFailure());
    EXPECT_EQ(ReadNamed(fits), smaller);
    EXPECT_EQ(fileIndex(fits), before) << "written in place, not replaced";
}
