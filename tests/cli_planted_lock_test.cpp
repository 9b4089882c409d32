// What anyone may leave under a port's lock name: the lock folders are
// writable by every user, so a FIFO, a device, a link, a folder, a socket, a
// huge file or text that merely looks like a process ID can sit where a lock
// file belongs. The real pelmora-cli's doctor and download run against
// pelmora-sim as root and as "nobody" with each in place: neither blocks or
// grows, and both read the same holder out of it (only a live process's ID,
// written as a lock file spells it, holds the port).
//
// Each test mounts lock folders of its own in a mount namespace of its own,
// so the machine's locks are neither seen nor touched, and parallel tests
// don't meet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/model_data.h"
#include "tests/cli_child.h"
#include "tests/support/lock_files.h"
#include "tests/support/sanitized.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"

namespace {

// A run still going after this is hung: it is killed and reported.
constexpr int kHungMs = 2500;
constexpr double kRunSeconds = 2;
constexpr long kPeakKb = 50 * 1024;
constexpr std::size_t kModelSize = 40;

long PidMax() {
    long value = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> value;
    return value;
}

// Whether text says "process <pid>" with nothing more to the number.
bool NamesProcess(const std::string& text, long pid) {
    const std::string name = "process " + std::to_string(pid);
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) return true;
    }
    return false;
}

// The doctor's findings of one check, as printed: "fail  holder  /dev/pts/3: ...".
std::vector<std::string> Findings(const std::string& out, const std::string& check) {
    std::vector<std::string> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string level, name;
        if (words >> level >> name && name == check) found.push_back(line);
    }
    return found;
}

bool HasLineWith(const std::string& text, const std::string& a, const std::string& b) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    return false;
}

std::string ReadText(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// What lstat says of a path, as far as a changed or replaced entry shows;
// all zero when there is nothing.
struct Entry {
    ino_t ino = 0;
    mode_t mode = 0;
    off_t size = 0;
    bool operator==(const Entry&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Entry& e) {
        return out << "inode " << e.ino << ", mode " << std::oct << e.mode << std::dec << ", size "
                   << e.size;
    }
};

Entry EntryAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, st.st_mode, st.st_size};
}

// What sits under the lock's name.
struct Planted {
    enum Kind { TEXT, LINK, FIFO, DEVICE, SPARSE, FOLDER, SOCKET };
    const char* what;
    Kind kind;
    std::string content;  // TEXT: the file's bytes; LINK: where it points
    bool held = false;    // the port is taken
};

class PlantedLock : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root, to mount lock folders of its own and plant locks "
                            "that another user can't remove";
        if (!::getpwnam("nobody")) GTEST_SKIP() << "no user nobody to run as";
        if (::access("/bin/sleep", X_OK) != 0) GTEST_SKIP() << "no /bin/sleep to hold a process ID";
        // The way back, for tests that run after this one in the same process.
        home_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (::unshare(CLONE_NEWNS) != 0) {
            const int error = errno;
            for (int* fd : {&home_, &cwd_}) {
                if (*fd >= 0) ::close(*fd);
                *fd = -1;
            }
            GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(error);
        }
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
            << std::strerror(errno);
        // /var/lock is often a link to /run/lock; where it is a folder of its
        // own, it gets a fresh one too.
        for (const char* folder : {"/var/lock", "/run/lock"}) {
            struct stat st {};
            if (::lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            if (::mount("tmpfs", folder, "tmpfs", MS_NOSUID, "mode=1777,size=4m") != 0)
                GTEST_SKIP() << "can't mount a fresh " << folder << ": " << std::strerror(errno);
            lockFolder_ = folder;
        }
        if (lockFolder_.empty()) GTEST_SKIP() << "no lock folder on this machine";

        user_ = TheOrdinaryUser();
        ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
        mine_ = folder_.Path("user");
        ASSERT_EQ(::mkdir(mine_.c_str(), 0700), 0);
        ASSERT_EQ(::chown(mine_.c_str(), user_.uid, user_.gid), 0);

        ChildSetup quiet;
        quiet.stdinPath = "/dev/null";
        quiet.out = quiet.err = ChildSetup::DISCARD;
        quiet.closeOtherFds = true;
        ASSERT_TRUE(sleeper_.Start("/bin/sleep", {"sleep", "60"}, quiet));
        live_ = sleeper_.pid();
        sim_ = std::make_unique<SimProcess>(
            std::vector<std::string>{"--model-size", std::to_string(kModelSize)});
        ASSERT_FALSE(sim_->port().empty());
        ASSERT_EQ(::chmod(sim_->port().c_str(), 0666), 0);
        // /dev/pts/3 locks as LCK..pts_3.
        std::string name = sim_->port().substr(5);
        for (char& c : name)
            if (c == '/') c = '_';
        lock_ = lockFolder_ + "/LCK.." + name;
    }

    void TearDown() override {
        if (home_ >= 0 && ::setns(home_, CLONE_NEWNS) != 0)
            ADD_FAILURE() << "can't go back to the machine's mounts: " << std::strerror(errno);
        if (cwd_ >= 0 && ::fchdir(cwd_) != 0) ADD_FAILURE() << "can't go back to the folder";
        for (const int fd : {home_, cwd_})
            if (fd >= 0) ::close(fd);
    }

    void Plant(const Planted& p) {
        std::error_code ignored;
        std::filesystem::remove_all(lock_, ignored);
        const char* path = lock_.c_str();
        switch (p.kind) {
            case Planted::TEXT:
                std::ofstream(lock_, std::ios::binary) << p.content;
                break;
            case Planted::LINK:
                ASSERT_EQ(::symlink(p.content.c_str(), path), 0);
                break;
            case Planted::FIFO:
                ASSERT_EQ(::mkfifo(path, 0644), 0);
                break;
            case Planted::DEVICE:  // /dev/zero's numbers
                ASSERT_EQ(::mknod(path, S_IFCHR | 0644, ::makedev(1, 5)), 0);
                break;
            case Planted::SPARSE: {  // 8 GiB that take no memory on tmpfs
                const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
                ::close(fd);
                break;
            }
            case Planted::FOLDER:
                ASSERT_EQ(::mkdir(path, 0755), 0);
                break;
            case Planted::SOCKET: {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                ASSERT_GE(fd, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
                EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                ::close(fd);  // the socket's file stays
                break;
            }
        }
        ASSERT_NE(EntryAt(lock_), Entry{}) << "nothing planted at " << lock_;
    }

    struct Ran {
        CliResult result;
        double seconds = 0;
    };

    // pelmora-cli as root or as the ordinary user, killed if it hangs, and
    // kept from taking the machine's memory with it if it grows.
    Ran Run(const std::vector<std::string>& args, bool asUser) const {
        CliSetup setup;
        if (asUser) setup.runAs = user_;
        if (!kSanitized) setup.memoryLimit = long{1} << 30;
        const double start = NowSeconds();
        CliChild child(args, setup);
        Ran ran{child.Finish(kHungMs), 0};
        ran.seconds = NowSeconds() - start;
        EXPECT_LT(ran.seconds, kRunSeconds) << "pelmora-cli " << args[0] << " ran long";
        if (!kSanitized) {
            EXPECT_LT(ran.result.maxRssKb, kPeakKb)
                << "pelmora-cli " << args[0] << " grew to " << ran.result.maxRssKb << " KiB";
        }
        return ran;
    }

    // With p planted: doctor first (which changes nothing), then a download;
    // the two agree on whether the port is held and by whom.
    void Check(const Planted& p, bool asUser) {
        SCOPED_TRACE(std::string(p.what) + (asUser ? ", as nobody" : ", as root"));
        Plant(p);
        if (HasFatalFailure()) return;
        const Entry planted = EntryAt(lock_);
        const Ran doctor = Run({"doctor", sim_->port()}, asUser);
        EXPECT_EQ(EntryAt(lock_), planted) << "the doctor changed " << lock_;

        const std::string model = mine_ + "/model.dat", trace = mine_ + "/trace.log";
        ::unlink(model.c_str());
        ::unlink(trace.c_str());
        const Ran download = Run({"download", "--trace", trace, sim_->port(), model}, asUser);

        const std::vector<std::string> holders = Findings(doctor.result.out, "holder");
        bool doctorFails = false, doctorNames = false;
        for (const std::string& line : holders) {
            if (line.rfind("fail", 0) != 0) continue;
            doctorFails = true;
            doctorNames = doctorNames || NamesProcess(line, live_);
        }
        const bool doctorHeld = doctor.result.status == 2 && doctorNames;
        const bool doctorFree =
            (doctor.result.status == 0 || doctor.result.status == 1) && !doctorFails;
        const bool downloadHeld =
            download.result.status == 2 &&
            download.result.err.find("in use by process ") != std::string::npos &&
            NamesProcess(download.result.err, live_);
        const bool downloadFree = download.result.status == 0;
        const std::string doctorSays = "doctor, status " + std::to_string(doctor.result.status) +
                                       ":\n" + doctor.result.out + doctor.result.err;
        const std::string downloadSays = "download, status " +
                                         std::to_string(download.result.status) + ":\n" +
                                         download.result.err;
        EXPECT_EQ(doctorHeld, p.held) << doctorSays;
        EXPECT_EQ(doctorFree, !p.held) << doctorSays;
        EXPECT_EQ(downloadHeld, p.held) << downloadSays;
        EXPECT_EQ(downloadFree, !p.held) << downloadSays;
        if (downloadFree) {
            EXPECT_EQ(ReadBytes(model), SimModelData(kModelSize));
        }

        // Root may remove anything but a folder from the sticky lock folder;
        // the ordinary user nothing of root's. What can be removed is cleared
        // for the transfer's own lock, gone again at its end; what can't,
        // the transfer goes on without, and its trace says why.
        const bool removable = !asUser && p.kind != Planted::FOLDER;
        if (p.held || !removable) {
            EXPECT_EQ(EntryAt(lock_), planted) << lock_ << " changed";
        } else {
            EXPECT_EQ(EntryAt(lock_), Entry{}) << lock_ << " left behind";
        }
        if (!removable && p.kind != Planted::TEXT && p.kind != Planted::SPARSE) {
            EXPECT_TRUE(HasLineWith(ReadText(trace), lock_, "not a lock file"))
                << "the trace says:\n"
                << ReadText(trace);
        }
    }

    int home_ = -1, cwd_ = -1;  // the machine's mount namespace, and where the test ran
    TempFolder folder_{"pelmora-planted"};
    std::string mine_;  // a folder the ordinary user may write
    OrdinaryUser user_;
    ChildProcess sleeper_;  // a live process of root's
    long live_ = 0;
    std::unique_ptr<SimProcess> sim_;
    std::string lockFolder_;
    std::string lock_;  // the port's lock file
};

// Row by row, what sits under the lock's name; only a live process's ID, in
// the form lock files take, holds the port.
TEST_F(PlantedLock, OnlyALiveProcessesIdHoldsThePort) {
    const std::string pid = std::to_string(live_);
    // Blanks and then a number above pid_max whose first 31 bytes end in
    // the live ID: a reader that cuts the file there would find the live
    // process.
    std::string overMax = std::string(31 - pid.size(), ' ') + pid;
    for (std::string digits = pid; std::stoll(digits) <= PidMax(); digits += '0') overMax += '0';
    const std::string target = folder_.Path("pid.txt");
    std::ofstream(target) << pid << "\n";

    const Planted rows[] = {
        {"a FIFO", Planted::FIFO, ""},
        {"a link to /dev/zero", Planted::LINK, "/dev/zero"},
        {"a device node", Planted::DEVICE, ""},
        {"an 8 GiB sparse file", Planted::SPARSE, ""},
        {"a folder", Planted::FOLDER, ""},
        {"a socket", Planted::SOCKET, ""},
        {"the ID and letters", Planted::TEXT, pid + "abc\n"},
        {"the ID with a plus", Planted::TEXT, "+" + pid + "\n"},
        {"the ID after a line end", Planted::TEXT, "\n" + pid + "\n"},
        {"the ID and another number", Planted::TEXT, pid + " 99\n"},
        {"the ID and a second line", Planted::TEXT, pid + "\nsecond\n"},
        {"a link to a file holding the ID", Planted::LINK, target},
        {"blanks and a number above pid_max", Planted::TEXT, overMax + "\n"},
        {"a dead process's ID", Planted::TEXT, LockText(DeadPid())},
        {"the live ID", Planted::TEXT, LockText(live_), true},
    };
    for (const Planted& row : rows)
        for (const bool asUser : {false, true}) Check(row, asUser);
}

// Processes that /proc hides from the user (hidepid=2) are still there: a
// lock naming one holds the port for the doctor as for the transfer, and a
// port that one has open isn't told free.
TEST_F(PlantedLock, ProcessesHiddenFromTheUserAreNotTakenForNone) {
    // Before Linux 5.8 all proc mounts share their options: hidepid here
    // would hide every user's processes machine-wide.
    utsname system{};
    int major = 0, minor = 0;
    ASSERT_EQ(::uname(&system), 0);
    std::sscanf(system.release, "%d.%d", &major, &minor);
    if (major < 5 || (major == 5 && minor < 8))
        GTEST_SKIP() << "Linux " << system.release << " can't give one proc mount its own hidepid";
    ASSERT_EQ(::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2"), 0)
        << std::strerror(errno);

    Check({"the live ID, its process hidden", Planted::TEXT, LockText(live_), true}, true);

    std::error_code ignored;
    std::filesystem::remove(lock_, ignored);
    const int holder = ::open(sim_->port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    const Ran doctor = Run({"doctor", sim_->port()}, true);
    for (const std::string& line : Findings(doctor.result.out, "holder"))
        EXPECT_NE(line.rfind("ok", 0), 0u) << doctor.result.out;
    EXPECT_GE(doctor.result.status, 1) << doctor.result.out;
    const Ran download = Run({"download", "-q", sim_->port(), "-"}, true);
    EXPECT_EQ(download.result.status, 0) << download.result.err;
    ::close(holder);
}

}  // namespace
