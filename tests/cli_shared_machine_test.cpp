// pelmora-cli on a machine shared with other local users: what one user
// leaves where another's run looks (a folder of virtual ports, a link in a
// sticky folder, a backup's other names and owner, an exclusive hold on a
// port) reaches the other's run no further than a plain open would let it.
// Root plays the other user where it must, and "nobody" (or a scratch user
// ID) the user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Whether anyone opened a file (a terminal) since the watch began: an open
// that writes nothing, as the doctor's, shows in no trace.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0)
            ADD_FAILURE() << "can't watch " << path << ": " << std::strerror(errno);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool Opened() {
        alignas(inotify_event) char events[4096];
        bool any = false;
        while (fd_ >= 0 && ::read(fd_, events, sizeof events) > 0) any = true;
        return any;
    }

private:
    int fd_;
};

class CliSharedMachine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
        user_ = TheOrdinaryUser();
        if (!user_.drop) GTEST_SKIP() << "needs root, to be the other user";
    }

    std::string Path(const std::string& name) const { return folder_.Path(name); }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Read(const std::string& path) { return AsText(ReadBytes(path)); }
    static void MakeFolder(const std::string& path, uid_t owner, mode_t mode) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(::chown(path.c_str(), owner, owner == 0 ? 0 : static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }

    TempFolder folder_{"pelmora-shared"};
    OrdinaryUser user_;
};

// A folder of virtual ports is used only when it and the folder above it are
// the user's own and private: one planted by another user, or open to others,
// is neither listed nor reached by a bare name, not even by the doctor, and
// the other user's terminal hears nothing.
TEST_F(CliSharedMachine, VirtualPortsOnlyFromTheUsersOwnPrivateFolder) {
    SimProcess sim({"--model-size", "40"});
    ASSERT_EQ(::chmod(sim.port().c_str(), 0666), 0);
    const std::string runtime = Path("runtime");
    MakeFolder(runtime, user_.uid, 0700);
    const std::string above = runtime + "/pelmora";
    const std::string ports = above + "/ports";
    const std::string listed = ports + "/sim4242  virtual (pelmora-sim, pid 4242)\n";

    struct Case {
        const char* what;
        uid_t aboveOwner;
        mode_t aboveMode;
        uid_t portsOwner;
        mode_t portsMode;
        bool trusted;
    };
    const Case cases[] = {
        {"planted by another user", 0, 0755, 0, 0755, false},
        {"planted by another user, private", 0, 0700, 0, 0700, false},
        {"the user's, the ports folder open to all", user_.uid, 0700, user_.uid, 0755, false},
        {"the user's, the folder above open to the group", user_.uid, 0750, user_.uid, 0700, false},
        {"the user's and private", user_.uid, 0700, user_.uid, 0700, true},
    };
    CliSetup setup;
    setup.runAs = user_;
    setup.env = {"XDG_RUNTIME_DIR=" + runtime};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeFolder(above, c.aboveOwner, 0700);
        MakeFolder(ports, c.portsOwner, c.portsMode);
        ASSERT_EQ(::symlink(sim.port().c_str(), (ports + "/sim4242").c_str()), 0);
        std::ofstream(ports + "/.sim4242.pid") << "4242\n";
        ASSERT_EQ(::chmod(above.c_str(), c.aboveMode), 0);

        const CliResult list = RunCli({"ports", "-v"}, setup);
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(list.out.find(listed) != std::string::npos, c.trusted) << list.out;
        OpenWatch watch(sim.port());
        const CliResult doctor = RunCli({"doctor", "sim4242"}, setup);
        const bool doctorOpened = watch.Opened();
        const CliResult r = RunCli({"download", "-q", "sim4242", "-"}, setup);
        if (c.trusted) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, AsText(SimModelData(40)));
        } else {
            // The doctor looks where a transfer would, and no further.
            EXPECT_NE(doctor.status, 0) << doctor.out;
            EXPECT_FALSE(doctorOpened);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err.rfind("com port open error! /dev/sim4242: ", 0), 0u) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(sim.Trace().empty());
        }
        std::filesystem::remove_all(above);
    }
}

// Without XDG_RUNTIME_DIR the folder is /tmp/pelmora-<uid>/ports, which any
// user may make first for another: the user it is named for (a scratch ID
// here, so that no real account's folder is touched) ignores it. The doctor
// too: it doesn't so much as open the terminal the link names, and it says
// which folder it passed over.
TEST_F(CliSharedMachine, AFolderInTmpMadeByAnotherUserIsIgnored) {
    uid_t uid = 2000000000u + static_cast<uid_t>(::getpid()) % 100000000u;
    struct stat st {};
    while (::lstat(("/tmp/pelmora-" + std::to_string(uid)).c_str(), &st) == 0) ++uid;
    const std::string above = "/tmp/pelmora-" + std::to_string(uid);
    SimProcess sim({"--model-size", "40"});
    ASSERT_EQ(::chmod(sim.port().c_str(), 0666), 0);
    MakeFolder(above, 0, 0755);
    MakeFolder(above + "/ports", 0, 0755);
    ASSERT_EQ(::symlink(sim.port().c_str(), (above + "/ports/sim4242").c_str()), 0);

    const int peek = ::open(sim.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(peek, 0);
    termios before{}, after{};
    ASSERT_EQ(::tcgetattr(peek, &before), 0);

    CliSetup setup;
    setup.runAs = {uid, static_cast<gid_t>(uid), true};
    setup.env = {"XDG_RUNTIME_DIR="};
    OpenWatch watch(sim.port());
    const CliResult list = RunCli({"ports", "-v"}, setup);
    const CliResult doctor = RunCli({"doctor", "sim4242"}, setup);
    const CliResult r = RunCli({"download", "-q", "sim4242", "-"}, setup);
    std::filesystem::remove_all(above);

    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.find("sim4242"), std::string::npos) << list.out;
    EXPECT_NE(doctor.status, 0) << doctor.out;
    EXPECT_NE(doctor.out.find(above), std::string::npos) << doctor.out;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("com port open error! /dev/sim4242: ", 0), 0u) << r.err;
    EXPECT_TRUE(sim.Trace().empty());
    EXPECT_FALSE(watch.Opened());
    ASSERT_EQ(::tcgetattr(peek, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    ::close(peek);
}

// A save follows a link only where the kernel's open would: in a sticky
// folder that everyone may write, a link of the user's own or of the folder's
// owner. Anyone else's there is refused before the TX is asked, and the file
// it names stays as it was, even for root. The rule is the program's own, so
// this holds whatever fs.protected_symlinks says.
TEST_F(CliSharedMachine, ASaveFollowsOnlyTheLinksAnOpenWouldFollow) {
    const std::string precious = Path("precious");
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a sticky folder", 01777, 0, user_.uid, false},
        {"the user's own link in a sticky folder", 01777, 0, 0, true},
        {"the folder owner's link in a sticky folder", 01777, user_.uid, user_.uid, true},
        {"another user's link, no sticky bit", 0777, 0, user_.uid, true},
        {"another user's link, a sticky folder of one group", 01770, 0, user_.uid, true},
    };
    SimProcess sim({"--model-size", "60"});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(precious, "root's only copy");
        ASSERT_EQ(::chmod(precious.c_str(), 0600), 0);
        const std::string folder = Path("shared" + std::to_string(++n));
        MakeFolder(folder, c.folderOwner, c.folderMode);
        const std::string link = folder + "/backup.dat";
        ASSERT_EQ(::symlink(precious.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, static_cast<gid_t>(-1)), 0);

        const CliResult r = RunCli({"download", "-q", sim.port(), link});
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        if (c.followed) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(Read(precious), AsText(SimModelData(60)));
        } else {
            EXPECT_EQ(r.status, 5);
            EXPECT_EQ(r.err, "file open error! " + link + ": Permission denied\n");
            EXPECT_EQ(Read(precious), "root's only copy");
            EXPECT_TRUE(sim.Trace().empty());
        }
    }
}

// The save keeps what a "wb" open keeps: a backup's other names see the new
// data, another user's file stays theirs, and a dangling link creates the
// file it names and stays a link.
TEST_F(CliSharedMachine, ASaveKeepsWhatAPlainOpenKeeps) {
    SimProcess sim({"--model-size", "80"});
    ASSERT_EQ(::chmod(sim.port().c_str(), 0666), 0);
    const std::string data = AsText(SimModelData(80));

    Write(Path("a.dat"), "earlier backup");
    ASSERT_EQ(::link(Path("a.dat").c_str(), Path("b.dat").c_str()), 0);
    CliResult r = RunCli({"download", "-q", sim.port(), Path("a.dat")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(Path("b.dat")), data);
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(Path("a.dat").c_str(), &a), 0);
    ASSERT_EQ(::stat(Path("b.dat").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);

    // The user's folder, a file of root's in it that anyone may write.
    const std::string mine = Path("mine");
    MakeFolder(mine, user_.uid, 0755);
    const std::string theirs = mine + "/theirs.dat";
    Write(theirs, "root's file");
    ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
    CliSetup setup;
    setup.runAs = user_;
    r = RunCli({"download", "-q", sim.port(), theirs}, setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(theirs), data);
    struct stat st {};
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);

    ASSERT_EQ(::symlink("made.dat", Path("dangling.dat").c_str()), 0);
    r = RunCli({"download", "-q", sim.port(), Path("dangling.dat")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Read(Path("made.dat")), data);
    ASSERT_EQ(::lstat(Path("dangling.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A port another program holds exclusively (TIOCEXCL, no lock file, no
// flock) is refused as in use, to root as to anyone else, and keeps its hold:
// root's run neither talks through it nor clears the flag. Once let go, the
// next run gets it and leaves no flag behind.
TEST_F(CliSharedMachine, AnotherProgramsExclusiveHoldIsRespectedEvenByRoot) {
    SimProcess sim({"--model-size", "40"});
    ASSERT_EQ(::chmod(sim.port().c_str(), 0666), 0);
    const int holder = ::open(sim.port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);

    for (const bool asRoot : {true, false}) {
        SCOPED_TRACE(asRoot ? "root" : "the ordinary user");
        CliSetup setup;
        setup.ordinaryUser = !asRoot;
        const CliResult r = RunCli({"download", "-q", sim.port(), "-"}, setup);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("(in use by another program)"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        int held = 0;
        ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &held), 0);
        EXPECT_EQ(held, 1);
    }
    EXPECT_TRUE(sim.Trace().empty());

    ASSERT_EQ(::ioctl(holder, TIOCNXCL), 0);
    const CliResult r = RunCli({"download", "-q", sim.port(), "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    int held = 1;
    ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &held), 0);
    EXPECT_EQ(held, 0);
    ::close(holder);
}

}  // namespace
