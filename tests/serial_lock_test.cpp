// What the POSIX link leaves for other programs: UUCP lock files, and which
// device a bare port name stands for.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "tests/support/link_reason.h"
#include "tests/support/lock_files.h"
#include "tests/support/pty_peer.h"
#include "tests/support/trace_recorder.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PortLocks : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pelmora-locks-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "var");
        folders_ = {(root_ / "run").string(), (root_ / "var").string()};
        // /dev/pts/7 locks as LCK..pts_7.
        name_ = "LCK.." + peer_.slavePath().substr(5);
        name_[name_.find('/')] = '_';
    }
    void TearDown() override { fs::remove_all(root_); }

    COMPORT* Open() {
        return ComOpenLockingIn(folders_, peer_.slavePath().c_str(), 57600, 8, COM_ONESTOPBIT,
                                COM_NOPARITY);
    }

    PtyPeer peer_;
    fs::path root_;
    std::vector<std::string> folders_;
    std::string name_;
};

}  // namespace

// A lock naming a live process, in either folder, refuses the port and names
// the holder; the refused open leaves that lock alone.
TEST_F(PortLocks, ALiveHolderKeepsThePort) {
    for (const char* folder : {"run", "var"}) {
        SCOPED_TRACE(folder);
        const fs::path lock = root_ / folder / name_;
        std::ofstream(lock) << LockText(1);  // init lives as long as the machine
        EXPECT_EQ(Open(), nullptr);
        EXPECT_EQ(ComLastFailure().code, EBUSY);
        EXPECT_EQ(ComLastFailure().holder, 1);
        EXPECT_EQ(ReadText(lock), LockText(1));
        fs::remove(lock);
    }
}

// A stale lock is cleared; the port's own lock lasts exactly as long as the
// port is held, whichever way it is let go.
TEST_F(PortLocks, AStaleLockIsTakenOverAndOursGoesWithThePort) {
    std::ofstream(root_ / "var" / name_) << LockText(DeadPid());
    COMPORT* port = Open();
    ASSERT_NE(port, nullptr) << LinkReason(peer_.slavePath());
    EXPECT_EQ(ComLastFailure().holder, 0);
    EXPECT_FALSE(fs::exists(root_ / "var" / name_));
    EXPECT_EQ(ReadText(root_ / "run" / name_), LockText(::getpid()));
    ComClose(port);
    EXPECT_FALSE(fs::exists(root_ / "run" / name_));

    port = Open();
    ASSERT_NE(port, nullptr) << LinkReason(peer_.slavePath());
    ComReleaseAll();  // a program ending at once
    EXPECT_FALSE(fs::exists(root_ / "run" / name_));
    ComClose(port);
}

// What a lock file says, row by row: a live process keeps the port; a dead
// one, or text that names no process at all, is stale and taken over. Live
// and stale rows alternate in one process, so a holder reported for one row
// can't linger into the next.
TEST_F(PortLocks, WhatALockFileNames) {
    const std::string dead = LockText(DeadPid());
    const long parent = static_cast<long>(::getppid());
    const std::string binaryOne("\x01\x00\x00\x00", 4);
    const std::string binaryMinusOne("\xff\xff\xff\xff", 4);
    struct Case {
        std::string text;
        long holder;  // 0: stale
    };
    const Case cases[] = {
        {LockText(1), 1},
        {dead, 0},
        {"1\n", 1},
        {"abc\n", 0},
        {binaryOne, 1},
        {"-1\n", 0},
        {LockText(parent), parent},
        {"4294967295\n", 0},  // -1 as a 32-bit pid_t: kill(-1, 0) asks every process
        {LockText(1), 1},
        {"4294967296\n", 0},  // 0 as a pid_t: kill(0, 0) asks our own group
        {std::to_string(4294967296L + parent) + "\n", 0},  // a live pid plus 2^32
        {LockText(1), 1},
        {"99999999999999999999999\n", 0},
        {"0\n", 0},
        {"12abc\n", 0},
        {"", 0},
        {binaryMinusOne, 0},
        // Text around a number that only looks like a lock's.
        {"1abc\n", 0},
        {"+1\n", 0},
        {"\n1\n", 0},
        {"1 99\n", 0},
        {"1\nsecond line\n", 0},
        {LockText(1), 1},
        // A number cut at the end of what is read would name another
        // process: a file longer than any lock names none.
        {std::string(30, ' ') + "1" + std::string(40, '0') + "\n", 0},
        {std::string(80, ' ') + "1\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("lock holds \"" + c.text + "\"");
        const fs::path lock = root_ / "run" / name_;
        std::ofstream(lock, std::ios::binary) << c.text;
        COMPORT* port = Open();
        if (c.holder != 0) {
            EXPECT_EQ(port, nullptr);
            EXPECT_EQ(ComLastFailure().code, EBUSY);
            EXPECT_EQ(ComLastFailure().holder, c.holder);
            EXPECT_EQ(ReadText(lock), c.text);
        } else {
            EXPECT_NE(port, nullptr) << LinkReason(peer_.slavePath());
            EXPECT_EQ(ComLastFailure().holder, 0);
            EXPECT_EQ(ReadText(lock), LockText(::getpid()));
        }
        if (port) ComClose(port);
        fs::remove(lock);
    }
}

// Whatever else is planted under a lock's name holds no port and is never
// opened or read: a FIFO would block the open, a link lead anywhere. What
// can be removed is replaced by our own lock; what can't (a folder) leaves
// the port to flock and the exclusive flag, and the trace says so.
TEST_F(PortLocks, SomethingPlantedUnderTheLockNameHoldsNoPort) {
    const fs::path lock = root_ / "run" / name_;
    const fs::path target = root_ / "holder";
    std::ofstream(target) << LockText(1);
    const struct {
        const char* name;
        std::function<void()> plant;
        bool replaced;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }, true},
        {"a link to a live holder's lock", [&] { fs::create_symlink(target, lock); }, true},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", lock); }, true},
        {"a folder", [&] { fs::create_directory(lock); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        EXPECT_EQ(ComReadLock(lock.string()).kind, COM_LOCK_NOT_FILE);
        TraceRecorder trace;
        ComSetTrace(&trace);
        COMPORT* port = Open();
        ComSetTrace(nullptr);
        ASSERT_NE(port, nullptr) << LinkReason(peer_.slavePath());
        std::string text;
        for (const std::string& line : trace.Lines()) text += line + "\n";
        const bool told = text.find("lock-skipped " + lock.string()) != std::string::npos;
        if (c.replaced) {
            EXPECT_EQ(ReadText(lock), LockText(::getpid()));
            EXPECT_FALSE(told) << text;
        } else {
            EXPECT_TRUE(fs::is_directory(lock));
            // The other folder takes our lock instead.
            EXPECT_EQ(ReadText(root_ / "var" / name_), LockText(::getpid()));
            EXPECT_TRUE(told) << text;
        }
        ComClose(port);
        fs::remove_all(lock);
    }
    EXPECT_EQ(ReadText(target), LockText(1));
}

// Ordinary users often may not write a lock folder: that is no failure.
TEST_F(PortLocks, NoLockFolderStillOpens) {
    folders_ = {(root_ / "missing").string(), (root_ / "missing2").string()};
    COMPORT* port = Open();
    ASSERT_NE(port, nullptr) << LinkReason(peer_.slavePath());
    ComClose(port);
}

// A bare name is a device in /dev, or else a registered virtual port; but
// not through a folder of virtual ports that others may reach.
TEST(PortNames, ABareNameOpensTheRegisteredVirtualPort) {
    PtyPeer peer;
    char pattern[] = "/tmp/pelmora-runtime-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const char* saved = ::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", pattern, 1);
    const fs::path ports = ComVirtualPortDir();
    fs::create_directories(ports);
    fs::permissions(ports, fs::perms::owner_all);
    fs::permissions(ports.parent_path(), fs::perms::owner_all);
    const std::string registered = ComVirtualPortDir() + "/sim4242";
    fs::create_symlink(peer.slavePath(), registered);

    EXPECT_EQ(ComPortPath("sim4242"), registered);
    EXPECT_EQ(ComPortPath("ttyS0"), "/dev/ttyS0");
    EXPECT_EQ(ComPortPath("/dev/pelmora-x"), "/dev/pelmora-x");
    COMPORT* port = ComOpen("sim4242", 57600, 8, COM_ONESTOPBIT, COM_NOPARITY);
    EXPECT_NE(port, nullptr) << LinkReason("sim4242");
    if (port) ComClose(port);

    fs::permissions(ports.parent_path(), fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::add);
    EXPECT_EQ(ComPortPath("sim4242"), "/dev/sim4242");
    EXPECT_EQ(ComOpen("sim4242", 57600, 8, COM_ONESTOPBIT, COM_NOPARITY), nullptr);
    EXPECT_EQ(ComLastFailure().code, ENOENT);

    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::remove_all(pattern);
}
