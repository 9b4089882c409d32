// pelmora-cli keeps a backup clean and a port usable, whatever happens around
// it: stdout carries only data, a target that will be refused is reported
// before the TX is asked, signals don't leave a half-made save or a locked
// port, and a TX with no model data doesn't wipe out a backup.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/model_data.h"
#include "tests/cli_child.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"

namespace {

std::string AsText(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A folder that the ordinary user may write too, and files in it.
class CliSafety : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0); }

    std::string Path(const std::string& name) const { return folder_.Path(name); }
    std::vector<std::string> Entries(const std::string& folder = "") const {
        return FolderEntries(folder.empty() ? dir_ : folder);
    }
    void Write(const std::string& path, const std::string& text) const {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string Read(const std::string& path) const { return AsText(ReadBytes(path)); }
    // Hands a file to the ordinary user, as if they had made it.
    void GiveAway(const std::string& path, mode_t mode) const {
        const OrdinaryUser user = TheOrdinaryUser();
        ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    TempFolder folder_{"pelmora-safety"};
    const std::string& dir_ = folder_.path();
};

TEST_F(CliSafety, BackupThroughAPipeIsTheTxBytesExactly) {
    for (const char* target : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(target);
        SimProcess sim({"--model-size", "300"});
        const CliResult r = RunCli({"download", "-q", sim.port(), target});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, AsText(SimModelData(300)));
        EXPECT_EQ(r.err.rfind("saved 300 bytes to ", 0), 0u) << r.err;
    }
}

TEST_F(CliSafety, UploadFromStandardInput) {
    Write(Path("model.dat"), AsText(SimModelData(100)));
    SimProcess sim({"--model-size", "100", "--save-upload", Path("received.bin")});
    CliSetup setup;
    setup.stdinPath = Path("model.dat");
    const CliResult r = RunCli({"upload", "-q", sim.port(), "-"}, setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    sim.Stop();
    EXPECT_EQ(Read(Path("received.bin")), AsText(SimModelData(100)));
}

// A save that would fail is reported before a long download is thrown away:
// the TX hears nothing, and nothing is created or truncated.
TEST_F(CliSafety, ARefusedTargetFailsBeforeTheTxIsAsked) {
    Write(Path("readonly.dat"), "earlier backup");
    GiveAway(Path("readonly.dat"), 0444);
    ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(Path("unread").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(Path("unread").c_str(), 0666), 0);
    struct Case {
        std::string target;
        std::string reason;
        bool backup = false;  // as upload's --backup rather than download's FILE
    };
    const Case cases[] = {
        {Path("missing/backup.dat"), "No such file or directory"},
        {Path("folder"), "Is a directory"},
        {Path("readonly.dat"), "Permission denied"},
        // A trailing slash asks for a folder, as it does of open: refused
        // whether or not one is there, and never a file made without it.
        {Path("nodir/"), "Is a directory"},
        {Path("folder/"), "Is a directory"},
        {Path("readonly.dat/"), "Not a directory"},
        {Path("missing/nodir/"), "No such file or directory"},
        // A pipe that no program reads would hold the save in its open.
        {Path("unread"), "no program is reading from this pipe"},
        {Path("unread"), "no program is reading from this pipe", true},
    };
    Write(Path("upload.dat"), AsText(SimModelData(300)));
    SimProcess sim({"--model-size", "300"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        CliSetup setup;
        setup.ordinaryUser = true;
        const CliResult r =
            c.backup
                ? RunCli({"upload", "-q", "--backup", c.target, sim.port(), Path("upload.dat")},
                         setup)
                : RunCli({"download", "-q", sim.port(), c.target}, setup);
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.err, "file open error! " + c.target + ": " + c.reason + "\n");
    }
    EXPECT_TRUE(sim.Trace().empty());
    EXPECT_EQ(Read(Path("readonly.dat")), "earlier backup");
    EXPECT_TRUE(Entries(Path("folder")).empty());
    std::vector<std::string> names = Entries();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "readonly.dat", "unread", "upload.dat"}));
}

// A pipe with a reader gets the bytes: the check that asks for a reader
// keeps its write end open for the save, so the reader sees no end before
// the data. One whose reader stops reading blocks the save; the first
// interrupt waits for it as for any save, the second gives it up with a line
// of its own.
TEST_F(CliSafety, ASaveIntoAPipe) {
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    {
        SimProcess sim({"--model-size", "20000"});
        CliChild cli({"download", "-q", sim.port(), Path("pipe")});
        // Opened only now, as a reader that comes first (cat) would be.
        std::string got;
        {
            std::ifstream reader(Path("pipe"), std::ios::binary);
            got.assign(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>());
        }
        const CliResult r = cli.Finish();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(got, AsText(SimModelData(20000)));
    }
    for (const int second : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(second);
        SimProcess sim({"--model-size", "20000"});
        // A reader that never reads, on a pipe that holds one page.
        const int reader = ::open(Path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
        CliChild cli({"download", "-q", sim.port(), Path("pipe")});
        int held = 0;
        for (int i = 0; i < 200 && held < 4096; ++i) {
            usleep(50 * 1000);
            ::ioctl(reader, FIONREAD, &held);
        }
        ASSERT_GE(held, 4096) << "the save never blocked: " << cli.err();
        ::kill(cli.pid(), SIGINT);
        EXPECT_FALSE(cli.WaitErr("\n", 300)) << cli.err();
        ::kill(cli.pid(), second);
        const CliResult r = cli.Finish(10000);
        ::close(reader);
        EXPECT_EQ(r.status, 130);
        EXPECT_EQ(
            r.err,
            "pelmora-cli: the save was given up at the second interrupt: nothing was saved\n");
    }
}

// The ordinary user's writable backup in a folder they can't write (so no
// temporary file beside it) is still saved, in place.
TEST_F(CliSafety, AWritableFileInAFolderOfOthersIsSavedInPlace) {
    ASSERT_EQ(::mkdir(Path("locked").c_str(), 0755), 0);
    const std::string target = Path("locked/backup.dat");
    Write(target, "earlier backup");
    GiveAway(target, 0644);
    if (::getuid() != 0) {
        ASSERT_EQ(::chmod(Path("locked").c_str(), 0555), 0);
    }

    SimProcess sim({"--model-size", "300"});
    ::chmod(sim.port().c_str(), 0666);
    CliSetup setup;
    setup.ordinaryUser = true;
    const CliResult r = RunCli({"download", "-q", sim.port(), target}, setup);
    ::chmod(Path("locked").c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(target), AsText(SimModelData(300)));
    EXPECT_EQ(Entries(Path("locked")), std::vector<std::string>{"backup.dat"});
}

TEST_F(CliSafety, NoModelDataKeepsAnExistingBackup) {
    SimProcess sim({"--model-size", "0"});
    Write(Path("backup.dat"), "earlier backup");
    CliResult r = RunCli({"download", "-q", sim.port(), Path("backup.dat")});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "file write error! " + Path("backup.dat") +
                         ": the TX reported no model data; " + Path("backup.dat") +
                         " left as it was\n");
    EXPECT_EQ(Read(Path("backup.dat")), "earlier backup");

    // A new file may well be empty: that is what the TX holds.
    r = RunCli({"download", "-q", sim.port(), Path("new.dat")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(::access(Path("new.dat").c_str(), F_OK), 0);
    EXPECT_EQ(Read(Path("new.dat")), "");
}

// A signal that arrives while the backup is being written waits for the save
// to finish: the new file is complete, no temporary file is left, and with
// nothing left to cancel the download is a success.
TEST_F(CliSafety, ASignalDuringTheSaveWaitsForIt) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Write(Path("backup.dat"), "earlier backup");
        SimProcess sim({"--model-size", "300"});
        CliSetup setup;
        setup.env = {std::string("LD_PRELOAD=") + PELMORA_SLOW_FSYNC,
                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        CliChild cli({"download", "-q", sim.port(), Path("backup.dat")}, setup);
        ASSERT_TRUE(cli.WaitErr("slow fsync\n", 20000)) << cli.err();
        ::kill(cli.pid(), signal);
        const CliResult r = cli.Finish(20000);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("saved 300 bytes to " + Path("backup.dat") + "\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(Read(Path("backup.dat")), AsText(SimModelData(300)));
        EXPECT_EQ(Entries(), std::vector<std::string>{"backup.dat"});
    }
}

// A second signal during a save that takes long gives it up: the program
// says so and ends with status 130, the earlier backup stays as it was, and
// the temporary file is gone.
TEST_F(CliSafety, ASecondSignalGivesUpASlowSave) {
    Write(Path("backup.dat"), "earlier backup");
    SimProcess sim({"--model-size", "300"});
    CliSetup setup;
    setup.env = {std::string("LD_PRELOAD=") + PELMORA_SLOW_FSYNC,
                 "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    CliChild cli({"download", "-q", sim.port(), Path("backup.dat")}, setup);
    ASSERT_TRUE(cli.WaitErr("slow fsync\n", 20000)) << cli.err();
    ::kill(cli.pid(), SIGINT);
    ::kill(cli.pid(), SIGTERM);
    const CliResult r = cli.Finish(20000);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err,
              "slow fsync\n"
              "pelmora-cli: the save was given up at the second interrupt: nothing was saved\n");
    EXPECT_EQ(Read(Path("backup.dat")), "earlier backup");
    EXPECT_EQ(Entries(), std::vector<std::string>{"backup.dat"});
}

// A second Ctrl-C ends the program at once, but lets go of the port first:
// the exclusive-use flag would otherwise lock out the next ordinary user.
TEST_F(CliSafety, TheNextUserGetsThePortAfterASecondInterrupt) {
    SimProcess sim({"--model-size", "40", "--fault", "connect:1:silent"});
    ::chmod(sim.port().c_str(), 0666);
    CliChild first({"download", "-q", sim.port(), Path("first.dat")});
    ASSERT_TRUE(
        sim.WaitTrace([](const std::vector<std::string>& lines) { return !lines.empty(); }));
    ::kill(first.pid(), SIGINT);
    usleep(100 * 1000);
    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.Finish(10000).status, 130);

    CliSetup setup;
    setup.ordinaryUser = true;
    const CliResult r = RunCli({"download", "-q", sim.port(), Path("second.dat")}, setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(Path("second.dat")), AsText(SimModelData(40)));
}

// With no thread to be had (a process limit), the run fails with its reason
// and a status, instead of the program dying on a signal.
TEST_F(CliSafety, NoThreadForTheTransferIsAFailure) {
    SimProcess sim({"--model-size", "40"});
    CliSetup setup;
    setup.ordinaryUser = true;
    setup.processLimit = 1;
    setup.env = {"ASAN_OPTIONS=detect_leaks=0"};
    const CliResult r = RunCli({"download", "-q", sim.port(), "-"}, setup);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err.rfind("download fail! no thread for the transfer: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(sim.Trace().empty());
}

}  // namespace
