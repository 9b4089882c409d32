// Model data files: what is saved is exactly the TX's bytes, a failed save
// never costs the earlier backup, and a load refuses what the TX can't hold.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "appcore/messages.h"
#include "appcore/modelfile.h"
#include "platform/errortext.h"
#include "sim/model_data.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/temp_folder.h"
#include "transfer/transfer.h"

namespace {

// The system's words for a model file's failure, "" for none.
std::string ErrorText(const ModelFileFailure& failure) {
    return failure.code != 0 ? SystemErrorText(failure.code) : "";
}

class ModelFileTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return folder_.Path(name); }
    std::vector<std::string> Entries(const std::string& folder = "") const {
        return FolderEntries(folder.empty() ? dir_ : folder);
    }

    static void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<std::uint8_t> ReadFile(const std::string& path) { return ReadBytes(path); }
    // Any pattern in which a lost or shifted byte shows: the sim's will do.
    static std::vector<std::uint8_t> Pattern(std::size_t size) { return SimModelData(size); }

    TempFolder folder_{"pelmora-modelfile"};
    const std::string& dir_ = folder_.path();
};

TEST_F(ModelFileTest, SaveThenLoadGivesTheSameBytes) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{65535}}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> data = Pattern(size);
        ASSERT_EQ(
            ModelFileSave(Path("model.dat").c_str(), data.data(), static_cast<std::uint32_t>(size)),
            FILE_OK);
        EXPECT_EQ(ReadFile(Path("model.dat")), data);

        std::vector<std::uint8_t> buffer(MODEL_MAX_SIZE, 0xEE);
        std::uint32_t got = 12345;
        ASSERT_EQ(ModelFileLoad(Path("model.dat").c_str(), buffer.data(), &got), FILE_OK);
        ASSERT_EQ(got, size);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
        EXPECT_EQ(Entries(), std::vector<std::string>{"model.dat"});  // no temporary file left
    }
}

TEST_F(ModelFileTest, SaveReplacesAnExistingFileAndKeepsItsMode) {
    WriteFile(Path("model.dat"), Pattern(1000));
    ASSERT_EQ(::chmod(Path("model.dat").c_str(), 0640), 0);

    const std::vector<std::uint8_t> data = {1, 2, 3};
    ASSERT_EQ(ModelFileSave(Path("model.dat").c_str(), data.data(), 3), FILE_OK);
    EXPECT_EQ(ReadFile(Path("model.dat")),
              data);  // replaced, not appended, nothing left of the old
    struct stat info {};
    ASSERT_EQ(::stat(Path("model.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ModelFileTest, NewFileGetsTheModeFopenWouldGive) {
    const mode_t previous = ::umask(027);
    const std::uint8_t byte = 9;
    const FileOutcome outcome = ModelFileSave(Path("new.dat").c_str(), &byte, 1);
    ::umask(previous);
    ASSERT_EQ(outcome, FILE_OK);
    struct stat info {};
    ASSERT_EQ(::stat(Path("new.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ModelFileTest, SaveIntoAFolderThatCannotHoldFilesIsAnOpenError) {
    // Permission bits don't stop root, so the "folder" is a regular file.
    WriteFile(Path("plain"), {1});
    const std::uint8_t byte = 0;
    EXPECT_EQ(ModelFileSave(Path("plain/model.dat").c_str(), &byte, 1), FILE_OPEN_ERROR);
    EXPECT_NE(ModelFileLastFailure().code, 0);
    EXPECT_EQ(ModelFileSave(Path("missing/model.dat").c_str(), &byte, 1), FILE_OPEN_ERROR);
    EXPECT_EQ(Entries(), std::vector<std::string>{"plain"});
}

// A write that fails half way (the file size limit holds for root too) must
// leave the earlier backup as it was and no temporary file behind.
TEST_F(ModelFileTest, FailedWriteKeepsTheEarlierFile) {
    const std::vector<std::uint8_t> earlier = Pattern(100);
    WriteFile(Path("model.dat"), earlier);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const sighandler_t previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<std::uint8_t> data = Pattern(4096);
    const FileOutcome outcome = ModelFileSave(Path("model.dat").c_str(), data.data(), 4096);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);

    EXPECT_EQ(outcome, FILE_WRITE_ERROR);
    EXPECT_NE(ModelFileLastFailure().code, 0);
    EXPECT_EQ(ReadFile(Path("model.dat")), earlier);
    EXPECT_EQ(Entries(), std::vector<std::string>{"model.dat"});
}

TEST_F(ModelFileTest, AFolderAsTargetIsAnOpenError) {
    ASSERT_EQ(::mkdir(Path("taken").c_str(), 0755), 0);
    WriteFile(Path("taken/inside"), {1});
    const std::uint8_t byte = 0;
    EXPECT_EQ(ModelFileSave(Path("taken").c_str(), &byte, 1), FILE_OPEN_ERROR);
    EXPECT_EQ(Entries(), std::vector<std::string>{"taken"});
    ::unlink(Path("taken/inside").c_str());
    ::rmdir(Path("taken").c_str());
}

// Saving never turns what the user named into something else: a link still
// points at the (updated) backup, and a device stays a device.
TEST_F(ModelFileTest, SaveWritesThroughLinksAndIntoDevices) {
    WriteFile(Path("real.dat"), Pattern(8));
    ASSERT_EQ(::symlink("real.dat", Path("link.dat").c_str()), 0);
    const std::vector<std::uint8_t> fresh = Pattern(20);
    ASSERT_EQ(ModelFileSave(Path("link.dat").c_str(), fresh.data(), 20), FILE_OK);
    struct stat info {};
    ASSERT_EQ(::lstat(Path("link.dat").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFile(Path("real.dat")), fresh);

    ASSERT_EQ(ModelFileSave("/dev/null", fresh.data(), 20), FILE_OK);
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(Entries().size(), 2u);  // no temporary file left behind
}

// Saves as the ordinary user in a child process; the outcome, or -1 when the
// child couldn't become that user.
FileOutcome SaveAsOrdinaryUser(const std::string& path, const std::vector<std::uint8_t>& data) {
    const OrdinaryUser user = TheOrdinaryUser();
    const pid_t child = ::fork();
    if (child == 0) {
        if (!BecomeOrdinaryUser(user)) ::_exit(255);
        ::_exit(ModelFileSave(path.c_str(), data.data(), static_cast<std::uint32_t>(data.size())));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 255
               ? static_cast<FileOutcome>(WEXITSTATUS(status))
               : static_cast<FileOutcome>(-1);
}

// Permission bits bind an ordinary user, and there the save answers as a
// plain "wb" open would: a write-protected backup is refused and kept; a
// writable one is saved even where no temporary file can go beside it (a
// folder of someone else's), or where it can't be renamed over (a sticky
// folder, the file someone else's).
TEST_F(ModelFileTest, AnOrdinaryUserGetsWhatAPlainOpenWouldGive) {
    const OrdinaryUser user = TheOrdinaryUser();
    const std::vector<std::uint8_t> earlier = Pattern(10);
    const std::vector<std::uint8_t> fresh = Pattern(300);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);

    struct Case {
        const char* folder;
        mode_t folderMode;
        bool usersFolder;
        mode_t fileMode;
        bool usersFile;
        FileOutcome outcome;
    };
    std::vector<Case> cases = {
        {"mine", 0755, true, 0444, true, FILE_OPEN_ERROR},
        {"closed", 0555, false, 0644, true, FILE_OK},
    };
    // Only root can hand the file to someone else to show the sticky rule.
    if (user.drop) cases.push_back({"sticky", 01777, false, 0666, false, FILE_OK});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = Path(c.folder);
        const std::string file = folder + "/model.dat";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        WriteFile(file, earlier);
        EXPECT_EQ(::chown(file.c_str(), c.usersFile ? user.uid : ::getuid(), user.gid), 0);
        EXPECT_EQ(::chown(folder.c_str(), c.usersFolder ? user.uid : ::getuid(), user.gid), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);

        EXPECT_EQ(SaveAsOrdinaryUser(file, fresh), c.outcome);
        EXPECT_EQ(ReadFile(file), c.outcome == FILE_OK ? fresh : earlier);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        EXPECT_EQ(Entries(folder), std::vector<std::string>{"model.dat"});  // no temporary file
        ::unlink(file.c_str());
        ::rmdir(folder.c_str());
    }
}

// Links are followed as the kernel's open follows them: in a sticky folder
// that everyone may write, only the user's own or the folder owner's, at each
// step of a chain. The check before a download answers the same as the save.
TEST_F(ModelFileTest, LinksAreFollowedOnlyWhereAnOpenWouldFollowThem) {
    const OrdinaryUser other = TheOrdinaryUser();
    if (!other.drop) GTEST_SKIP() << "needs root, to plant another user's link";
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string sticky = Path("sticky");
    ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::vector<std::uint8_t> earlier = Pattern(10);
    const std::vector<std::uint8_t> fresh = Pattern(50);
    WriteFile(Path("real.dat"), earlier);

    // name -> target, owned by the other user or ours
    const auto plant = [&](const std::string& link, const std::string& target, bool others) {
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        if (others) {
            ASSERT_EQ(::lchown(link.c_str(), other.uid, other.gid), 0);
        }
    };
    plant(sticky + "/theirs.dat", Path("real.dat"), true);
    plant(sticky + "/mine.dat", Path("real.dat"), false);
    plant(sticky + "/chain.dat", "theirs.dat", false);  // ours, on to theirs
    plant(Path("via-theirs.dat"), sticky + "/theirs.dat", false);
    plant(Path("loop.dat"), "loop.dat", false);
    // Folders on the way count too.
    ASSERT_EQ(::mkdir(Path("inner").c_str(), 0755), 0);
    WriteFile(Path("inner/real.dat"), earlier);
    plant(sticky + "/their-folder", Path("inner"), true);
    plant(sticky + "/my-folder", Path("inner"), false);

    struct Case {
        std::string path;
        FileOutcome outcome;
        const char* reason;
        std::string lands;  // the file saved to, when saved
    };
    const Case cases[] = {
        {sticky + "/theirs.dat", FILE_OPEN_ERROR, "Permission denied", ""},
        {sticky + "/chain.dat", FILE_OPEN_ERROR, "Permission denied", ""},
        {Path("via-theirs.dat"), FILE_OPEN_ERROR, "Permission denied", ""},
        {Path("loop.dat"), FILE_OPEN_ERROR, "Too many levels of symbolic links", ""},
        {sticky + "/their-folder/real.dat", FILE_OPEN_ERROR, "Permission denied", ""},
        {sticky + "/their-folder/../real.dat", FILE_OPEN_ERROR, "Permission denied", ""},
        {sticky + "/mine.dat", FILE_OK, "", Path("real.dat")},
        {sticky + "/my-folder/real.dat", FILE_OK, "", Path("inner/real.dat")},
        {sticky + "/my-folder/../real.dat", FILE_OK, "", Path("real.dat")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ModelFileCheckTarget(c.path.c_str()), c.outcome);
        EXPECT_EQ(ErrorText(ModelFileLastFailure()), c.reason);
        EXPECT_EQ(ModelFileSave(c.path.c_str(), fresh.data(), 50), c.outcome);
        EXPECT_EQ(ErrorText(ModelFileLastFailure()), c.reason);
        for (const std::string& file : {Path("real.dat"), Path("inner/real.dat")}) {
            EXPECT_EQ(ReadFile(file), file == c.lands ? fresh : earlier) << file;
            WriteFile(file, earlier);
        }
    }
    EXPECT_EQ(Entries(sticky).size(), 5u);  // the links, still links; no temporary file
}

// A save that a rename would make change more than the bytes writes in
// place instead: a file with another name keeps it, and another user's file
// keeps its owner and group. A file of the user's own in a group of others
// gets the group back where the user may give it.
TEST_F(ModelFileTest, ASaveKeepsOtherNamesOwnerAndGroup) {
    const OrdinaryUser user = TheOrdinaryUser();
    const std::vector<std::uint8_t> fresh = Pattern(70);
    WriteFile(Path("a.dat"), Pattern(5));
    ASSERT_EQ(::link(Path("a.dat").c_str(), Path("b.dat").c_str()), 0);
    ASSERT_EQ(ModelFileSave(Path("a.dat").c_str(), fresh.data(), 70), FILE_OK);
    EXPECT_EQ(ReadFile(Path("b.dat")), fresh);
    if (!user.drop) return;  // the rest needs root to hand files to others

    // Root's file, the ordinary user's folder: owner and group stay root's.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string folder = Path("users");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), user.uid, user.gid), 0);
    const std::string roots = folder + "/roots.dat";
    WriteFile(roots, Pattern(5));
    ASSERT_EQ(::chmod(roots.c_str(), 0666), 0);
    EXPECT_EQ(SaveAsOrdinaryUser(roots, fresh), FILE_OK);
    struct stat info {};
    ASSERT_EQ(::stat(roots.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(ReadFile(roots), fresh);

    // The user's own file in root's group, which the user isn't in.
    const std::string own = folder + "/own.dat";
    WriteFile(own, Pattern(5));
    ASSERT_EQ(::chown(own.c_str(), user.uid, 0), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0640), 0);
    EXPECT_EQ(SaveAsOrdinaryUser(own, fresh), FILE_OK);
    ASSERT_EQ(::stat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user.uid);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(own), fresh);

    // Root's own file in another group: root may give it, so the save goes
    // through a temporary file and the group stays.
    const std::string grouped = Path("grouped.dat");
    WriteFile(grouped, Pattern(5));
    ASSERT_EQ(::chown(grouped.c_str(), 0, user.gid), 0);
    ASSERT_EQ(::stat(grouped.c_str(), &info), 0);
    const ino_t before = info.st_ino;
    ASSERT_EQ(ModelFileSave(grouped.c_str(), fresh.data(), 70), FILE_OK);
    ASSERT_EQ(::stat(grouped.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, user.gid);
    EXPECT_NE(info.st_ino, before);
    EXPECT_EQ(Entries(folder).size(), 2u);  // no temporary file left
}

TEST_F(ModelFileTest, LoadRefusesWhatTheTxCannotHold) {
    struct Case {
        std::size_t size;
        FileOutcome outcome;
    };
    const Case cases[] = {{65535, FILE_OK}, {65536, FILE_SIZE_ERROR}, {70000, FILE_SIZE_ERROR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        WriteFile(Path("model.dat"), Pattern(c.size));
        // One byte past the 65,535 the loader may fill must stay untouched.
        std::vector<std::uint8_t> buffer(MODEL_MAX_SIZE + 1, 0xEE);
        std::uint32_t got = 777;
        EXPECT_EQ(ModelFileLoad(Path("model.dat").c_str(), buffer.data(), &got), c.outcome);
        EXPECT_EQ(buffer[MODEL_MAX_SIZE], 0xEE);
        if (c.outcome == FILE_OK) {
            EXPECT_EQ(got, c.size);
        } else {
            EXPECT_EQ(got, 777u);
            EXPECT_EQ(buffer[0], 0xEE);  // nothing read
        }
    }
}

TEST_F(ModelFileTest, LoadFailures) {
    std::vector<std::uint8_t> buffer(MODEL_MAX_SIZE);
    std::uint32_t got = 0;
    EXPECT_EQ(ModelFileLoad(Path("missing.dat").c_str(), buffer.data(), &got), FILE_OPEN_ERROR);
    EXPECT_NE(ModelFileLastFailure().code, 0);
    EXPECT_EQ(ModelFileLoad(dir_.c_str(), buffer.data(), &got), FILE_READ_ERROR);  // a folder
    EXPECT_NE(ModelFileLastFailure().code, 0);
}

// Every row of the message table, so a changed text shows up here.
TEST(MessagesTest, EveryOutcomeHasItsText) {
    struct TransferRow {
        std::int32_t operation;
        std::int32_t result;
        const char* text;
        MsgIcon icon;
    };
    const TransferRow transfers[] = {
        {OP_MODEL_DOWNLOAD, XFER_OK, nullptr, MsgIcon::None},
        {OP_MODEL_DOWNLOAD, XFER_CANCELLED, "download cancel", MsgIcon::Error},
        {OP_MODEL_DOWNLOAD, XFER_PORT_ERROR, "com port open error!", MsgIcon::Error},
        {OP_MODEL_DOWNLOAD, XFER_COMM_ERROR, "download fail!", MsgIcon::Error},
        {OP_MODEL_DOWNLOAD, XFER_SIZE_MISMATCH, "download fail!", MsgIcon::Error},
        {OP_MODEL_UPLOAD, XFER_OK, "upload complete", MsgIcon::Information},
        {OP_MODEL_UPLOAD, XFER_CANCELLED, "upload cancel", MsgIcon::Error},
        {OP_MODEL_UPLOAD, XFER_PORT_ERROR, "com port open error!", MsgIcon::Error},
        {OP_MODEL_UPLOAD, XFER_COMM_ERROR, "upload fail!", MsgIcon::Error},
        {OP_MODEL_UPLOAD, XFER_SIZE_MISMATCH, "upload fail!", MsgIcon::Error},
        {OP_FIRMWARE_UPDATE, XFER_OK, "update complete", MsgIcon::Information},
        {OP_FIRMWARE_UPDATE, XFER_CANCELLED, "update cancel", MsgIcon::Error},
        {OP_FIRMWARE_UPDATE, XFER_PORT_ERROR, "com port open error!", MsgIcon::Error},
        {OP_FIRMWARE_UPDATE, XFER_COMM_ERROR, "update fail!", MsgIcon::Error},
        {3, XFER_OK, nullptr, MsgIcon::None},
        {-1, XFER_COMM_ERROR, nullptr, MsgIcon::None},
    };
    for (const TransferRow& row : transfers) {
        SCOPED_TRACE(testing::Message() << row.operation << "/" << row.result);
        const Message m = MsgForTransfer(row.operation, row.result);
        if (row.text)
            EXPECT_STREQ(m.text, row.text);
        else
            EXPECT_EQ(m.text, nullptr);
        EXPECT_EQ(m.icon, row.icon);
    }

    struct FileRow {
        FileOutcome outcome;
        const char* text;
    };
    const FileRow files[] = {
        {FILE_OK, nullptr},
        {FILE_OPEN_ERROR, "file open error!"},
        {FILE_READ_ERROR, "file read error!"},
        {FILE_WRITE_ERROR, "file write error!"},
        {FILE_SIZE_ERROR, "file size error!"},
    };
    for (const FileRow& row : files) {
        SCOPED_TRACE(row.outcome);
        const Message m = MsgForFile(row.outcome);
        if (row.text) {
            EXPECT_STREQ(m.text, row.text);
            EXPECT_EQ(m.icon, MsgIcon::Error);
        } else {
            EXPECT_EQ(m.text, nullptr);
            EXPECT_EQ(m.icon, MsgIcon::None);
        }
    }
}

}  // namespace
