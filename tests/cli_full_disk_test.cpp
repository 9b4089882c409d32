// A save on a full disk never costs the earlier backup: on a tmpfs of a few
// pages, filled to the last block, every way a save can go (the temporary
// file beside the target, or writing in place where a rename would change
// the file beyond its bytes) fails with "No space left on device" and leaves
// the old file byte for byte as it was, with nothing else left behind. Where
// the new bytes fit in the room the old ones held, the save in place still
// succeeds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/model_data.h"
#include "tests/cli_child.h"
#include "tests/support/sim_process.h"
#include "tests/support/small_disk.h"

namespace {

std::vector<std::uint8_t> Earlier(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0xA5 ^ i);
    return bytes;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

struct Row {
    const char* name;
    // Makes the backup (and whatever goes with it) on the disk; returns its
    // path. The disk is filled after.
    std::function<std::string(const SmallDisk&)> prepare;
    std::size_t earlierSize;  // the old backup's bytes
    std::uint32_t txSize;     // what the TX holds
    bool ordinaryUser;        // run as the ordinary user (a folder they may not write)
    bool backupOption;        // through upload --backup rather than download
    bool saved;               // the new bytes fit where the old were: the save succeeds
};

std::string Plain(const SmallDisk& disk, const std::string& name, std::size_t size) {
    WriteBytes(disk.Path(name), Earlier(size));
    return disk.Path(name);
}

const Row kRows[] = {
    // A name so long that the target's name plus a suffix would pass
    // NAME_MAX: the temporary file has a short name of its own.
    {"LongName", [](const SmallDisk& d) { return Plain(d, std::string(246, 'b') + ".dat", 100); },
     100, 20480, false, false, false},
    {"ShortName", [](const SmallDisk& d) { return Plain(d, "backup.dat", 100); }, 100, 20480, false,
     false, false},
    {"BackupBeforeAnUpload", [](const SmallDisk& d) { return Plain(d, "backup.dat", 100); }, 100,
     20480, false, true, false},
    // In place: another name of the file sees the bytes, so it isn't replaced.
    {"HardLinks",
     [](const SmallDisk& d) {
         const std::string path = Plain(d, "backup.dat", 100);
         EXPECT_EQ(::link(path.c_str(), d.Path("other.dat").c_str()), 0);
         return path;
     },
     100, 20480, false, false, false},
    // In place: another user's file stays theirs.
    {"AnotherUsersFile",
     [](const SmallDisk& d) {
         const std::string path = Plain(d, "backup.dat", 100);
         const OrdinaryUser user = TheOrdinaryUser();
         EXPECT_EQ(::chown(path.c_str(), user.uid, user.gid), 0);
         EXPECT_EQ(::chmod(path.c_str(), 0666), 0);
         return path;
     },
     100, 20480, false, false, false},
    // In place: the ordinary user's file in a folder they may not write.
    {"FolderOfOthers",
     [](const SmallDisk& d) {
         EXPECT_EQ(::mkdir(d.Path("locked").c_str(), 0755), 0);
         const std::string path = Plain(d, "locked/backup.dat", 100);
         const OrdinaryUser user = TheOrdinaryUser();
         EXPECT_EQ(::chown(path.c_str(), user.uid, user.gid), 0);
         return path;
     },
     100, 20480, true, false, false},
    // In place, but the new bytes need no more room than the old held.
    {"HardLinksWhereTheNewFits",
     [](const SmallDisk& d) {
         const std::string path = Plain(d, "backup.dat", 8192);
         EXPECT_EQ(::link(path.c_str(), d.Path("other.dat").c_str()), 0);
         return path;
     },
     8192, 4096, false, false, true},
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class CliFullDisk : public ::testing::TestWithParam<Row> {};

TEST_P(CliFullDisk, AFailedSaveKeepsTheOldBackup) {
    const Row& row = GetParam();
    SmallDisk disk(64 * 1024);
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    const std::string target = row.prepare(disk);
    const std::vector<std::string> before = FolderEntries(disk.path());
    ASSERT_TRUE(disk.Fill());

    SimProcess sim({"--model-size", std::to_string(row.txSize)});
    ::chmod(sim.port().c_str(), 0666);
    CliSetup setup;
    setup.ordinaryUser = row.ordinaryUser;
    std::vector<std::string> args = {"download", "-q", sim.port(), target};
    const TempFolder elsewhere("pelmora-full-disk");
    if (row.backupOption) {
        WriteBytes(elsewhere.Path("upload.dat"), SimModelData(row.txSize));
        ::chmod(elsewhere.path().c_str(), 0755);
        args = {"upload", "-q", "--backup", target, sim.port(), elsewhere.Path("upload.dat")};
    }
    const CliResult r = RunCli(args, setup);

    std::vector<std::string> after = FolderEntries(disk.path());
    after.erase(std::remove(after.begin(), after.end(), ".filler"), after.end());
    EXPECT_EQ(Sorted(after), Sorted(before)) << "nothing made, nothing left behind";
    if (row.saved) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadBytes(target), SimModelData(row.txSize));
        return;
    }
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "file write error! " + target + ": No space left on device\n");
    EXPECT_EQ(ReadBytes(target), Earlier(row.earlierSize)) << "the old backup, byte for byte";
    // Nothing reached the TX's model data after the failed backup.
    for (const std::string& frame : sim.Frames()) EXPECT_NE(frame.rfind("MODEL_WRITE", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Saves, CliFullDisk, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
