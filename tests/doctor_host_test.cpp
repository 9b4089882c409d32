// The doctor on this machine's own ports: pelmora-cli doctor on a stand-in
// TX's free port, ports held on a pseudo-terminal in each way the doctor
// names, and the open test itself, which must leave the line as it found
// it and send nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/doctor.h"
#include "doctor/doctor.h"
#include "doctor/machine.h"
#include "doctor/probe_linux.h"
#include "tests/cli_child.h"
#include "tests/doctor_support.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"

namespace {

// ---- a strict JSON reader, enough to say whether text is one JSON value
// and to collect the keys of the objects in it

class Json {
public:
    explicit Json(const std::string& text) : s_(text) {}

    // Whether the whole text is one value; the objects' keys go to keys.
    bool Valid(std::vector<std::vector<std::string>>* keys) {
        keys_ = keys;
        Space();
        if (!Value()) return false;
        Space();
        return i_ == s_.size();
    }

private:
    void Space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r'))
            ++i_;
    }
    bool Eat(char c) {
        Space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool String(std::string* out) {
        if (!Eat('"')) return false;
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                if (out) *out += static_cast<char>(c);
                continue;
            }
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            if (e == 'u') {
                for (int k = 0; k < 4; ++k)
                    if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_++])))
                        return false;
            } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
                return false;
            }
        }
        return false;
    }
    bool Value() {
        Space();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '"') return String(nullptr);
        if (c == '{') {
            ++i_;
            std::vector<std::string> keys;
            if (!Eat('}')) {
                do {
                    std::string key;
                    if (!String(&key) || !Eat(':') || !Value()) return false;
                    keys.push_back(key);
                } while (Eat(','));
                if (!Eat('}')) return false;
            }
            if (keys_) keys_->push_back(keys);
            return true;
        }
        if (c == '[') {
            ++i_;
            if (Eat(']')) return true;
            do
                if (!Value()) return false;
            while (Eat(','));
            return Eat(']');
        }
        for (const char* word : {"true", "false", "null"})
            if (s_.compare(i_, std::string(word).size(), word) == 0) {
                i_ += std::string(word).size();
                return true;
            }
        const std::size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        while (i_ < s_.size() &&
               (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.'))
            ++i_;
        return i_ > start;
    }

    const std::string& s_;
    std::size_t i_ = 0;
    std::vector<std::vector<std::string>>* keys_ = nullptr;
};

// Every object of a doctor --json output has exactly the five keys.
void ExpectFindingsJson(const std::string& text) {
    std::vector<std::vector<std::string>> objects;
    ASSERT_TRUE(Json(text).Valid(&objects)) << text;
    ASSERT_FALSE(objects.empty()) << text;
    for (const auto& keys : objects)
        EXPECT_EQ(keys, (std::vector<std::string>{"check", "level", "port", "detail", "fix"}))
            << text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::string OwnName() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// A child process that holds the port in one way until the object goes.
class Holder {
public:
    enum How { OPEN, FLOCK, NOTHING };

    Holder(const std::string& device, How how) {
        int ready[2];
        if (::pipe(ready) != 0) ADD_FAILURE() << "pipe";
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only the pipe: a master descriptor inherited from the test
            // would make the child the line's far end.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != ready[1]) ::close(fd);
            if (how != NOTHING) {
                const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                if (fd < 0 || (how == FLOCK && ::flock(fd, LOCK_EX | LOCK_NB) != 0)) ::_exit(1);
            }
            if (::write(ready[1], "x", 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        if (::read(ready[0], &c, 1) != 1) ADD_FAILURE() << "the holder didn't start";
        ::close(ready[0]);
    }
    ~Holder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace

// A stand-in TX's free port: every finding ok, status 0, the same as JSON,
// and not one byte reached the TX.
TEST(DoctorHost, FreeVirtualPortAllOk) {
    SimProcess sim;
    ASSERT_FALSE(sim.port().empty());
    const CliResult text = RunCli({"doctor", sim.port()});
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_GE(lines.size(), 5u) << text.out;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("ok    ", 0), 0u) << text.out;
    EXPECT_NE(text.out.find("rate  " + sim.port() + ": its driver makes 57600 and 375000 bit/s\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(lines.back().rfind("0 to fix, 0 warnings, ", 0), 0u) << text.out;

    const CliResult json = RunCli({"doctor", "--json", sim.port()});
    EXPECT_EQ(json.status, 0) << json.err;
    ExpectFindingsJson(json.out);

    // The sim traces every byte it receives, framed or not.
    EXPECT_FALSE(sim.WaitTrace([](const auto& lines) { return !lines.empty(); }, 300));
    sim.Stop();
    EXPECT_TRUE(sim.Trace().empty());
}

// Without a port: the machine's ports and adapters; still valid JSON.
TEST(DoctorHost, WholeMachine) {
    SimProcess sim;
    const CliResult json = RunCli({"doctor", "--json"});
    EXPECT_NE(json.status, 2) << json.out;
    ExpectFindingsJson(json.out);
}

// A port that isn't there, or isn't a port (a file, a folder, a device of
// another kind, which every process may hold open): one finding, status 2,
// and JSON stays JSON.
TEST(DoctorHost, UnusablePort) {
    TempFolder folder("doctor-host");
    const std::string file = folder.Path("plain");
    std::ofstream(file) << "not a port";
    const struct {
        std::string port;
        const char* says;
    } cases[] = {
        {folder.Path("gone"), "not there: "},
        {file, "not a serial port\n"},
        {folder.path(), "not a serial port\n"},
        {"/dev/null", "not a serial port\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const CliResult text = RunCli({"doctor", c.port});
        EXPECT_EQ(text.status, 2) << text.out;
        EXPECT_EQ(text.out.rfind("fail  port  " + c.port + ": " + c.says, 0), 0u) << text.out;
        EXPECT_EQ(text.out.find("fail", 1), std::string::npos) << text.out;
        const CliResult json = RunCli({"doctor", c.port, "--json"});
        EXPECT_EQ(json.status, 2);
        ExpectFindingsJson(json.out);
    }
    EXPECT_EQ(RunCli({"doctor", ""}).status, 64);
}

// A pseudo-terminal held by another process in each way: that process is
// named, and the port is not opened.
TEST(DoctorHost, HoldersOnAPseudoTerminal) {
    PtyPeer peer;
    TempFolder locks("doctor-locks");
    const std::string self = OwnName();
    const std::string device = peer.slavePath();
    // LCK..pts_4 for /dev/pts/4.
    std::string lockName = "LCK.." + device.substr(5);
    lockName[lockName.find('/')] = '_';
    const std::string lockFile = locks.Path(lockName);
    const struct {
        const char* name;
        Holder::How how;
        bool lockFile;
        const char* says;
    } cases[] = {
        {"plain open", Holder::OPEN, false, ") has it open"},
        {"flock", Holder::FLOCK, false, ") holds an flock on it"},
        {"lock file", Holder::NOTHING, true, ") holds it through the lock file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Holder holder(device, c.how);
        if (c.lockFile) {
            char text[16];
            std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(holder.pid()));
            std::ofstream(lockFile) << text;
        }
        DoctorLinuxSystem system = DoctorThisLinux();
        system.lockFolders = {locks.path()};
        int probes = 0;
        system.probe = [&](const std::string& d, const std::string& l,
                           const std::vector<std::uint32_t>& r) {
            ++probes;
            return DoctorProbePort(d, l, r);
        };
        const std::vector<DoctorFinding> findings = DoctorExamineLinux(system, device);
        if (c.lockFile) std::remove(lockFile.c_str());
        const std::string expected =
            "process " + std::to_string(holder.pid()) + " (" + self + c.says;
        int named = 0;
        for (const DoctorFinding& f : findings)
            if (f.check == "holder" && f.level == DOCTOR_FAIL) {
                ++named;
                EXPECT_EQ(f.detail.rfind(expected, 0), 0u) << FindingsText(findings);
            }
        EXPECT_EQ(named, 1) << FindingsText(findings);
        EXPECT_EQ(probes, 0);
    }
    // Once they are gone, the port is free and opened.
    DoctorLinuxSystem system = DoctorThisLinux();
    system.lockFolders = {locks.path()};
    const std::vector<DoctorFinding> findings = DoctorExamineLinux(system, device);
    for (const DoctorFinding& f : findings) EXPECT_EQ(f.level, DOCTOR_OK) << FindingsText(findings);
    EXPECT_EQ(peer.Read(1, 100).size(), 0u);
}

// The open test on a pseudo-terminal: the rates read back, the line's
// settings and the exclusive flag as they were, nothing sent.
TEST(DoctorProbe, LeavesTheLineAsItWas) {
    PtyPeer peer;
    const int fd = ::open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(fd, &before), 0);

    const DoctorProbe probe = DoctorProbePort(peer.slavePath(), "", {57600, 375000});
    EXPECT_EQ(probe.openError, 0);
    EXPECT_FALSE(probe.exclusive);
    EXPECT_FALSE(probe.notTerminal);
    ASSERT_EQ(probe.rates.size(), 2u);
    EXPECT_EQ(probe.rates[0].asked, 57600u);
    EXPECT_EQ(probe.rates[0].actual, 57600u);
    EXPECT_EQ(probe.rates[1].actual, 375000u);
    EXPECT_EQ(probe.rates[1].error, 0);
    EXPECT_FALSE(probe.latencyWhileLow);

    termios after{};
    ASSERT_EQ(::tcgetattr(fd, &after), 0);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    int exclusive = -1;
    ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(fd);
    EXPECT_EQ(peer.Read(1, 100).size(), 0u);
}

// What the open test reports when it can't go on.
TEST(DoctorProbe, WhatStopsIt) {
    PtyPeer peer;
    {
        // Another holder's exclusive flag: EBUSY for others, seen by root.
        const int fd = ::open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
        EXPECT_TRUE(DoctorProbePort(peer.slavePath(), "", {57600}).exclusive);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    {
        // An flock from another open of it.
        const int fd = ::open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        const DoctorProbe probe = DoctorProbePort(peer.slavePath(), "", {57600});
        EXPECT_EQ(probe.openError, EWOULDBLOCK);
        EXPECT_TRUE(probe.rates.empty());
        ::close(fd);
    }
    TempFolder folder("doctor-probe");
    std::ofstream(folder.Path("plain")) << "x";
    EXPECT_TRUE(DoctorProbePort(folder.Path("plain"), "", {57600}).notTerminal);
    EXPECT_EQ(DoctorProbePort(folder.Path("gone"), "", {57600}).openError, ENOENT);
    EXPECT_EQ(peer.Read(1, 100).size(), 0u);
}

// The renderings: worst first as given, the fix under its finding, the
// summary, and the system's strings kept on their line (text) or escaped
// (JSON).
TEST(DoctorOutput, TextAndJson) {
    const std::vector<DoctorFinding> findings = {
        {"access", DOCTOR_FAIL, "/dev/ttyUSB0",
         "root:dialout 0660: you are not in the group dialout",
         "sudo usermod -aG dialout bob, then log out and in again"},
        {"latency", DOCTOR_WARN, "COM3", "slow", "Device Manager"},
        {"port", DOCTOR_OK, "/dev/ttyUSB1", "USB 0403:6001 Odd\t\"name\"\n", ""},
        {"modemmanager", DOCTOR_OK, "", "none", ""},
    };
    EXPECT_EQ(DoctorText(findings),
              "fail  access  /dev/ttyUSB0: root:dialout 0660: you are not in the group dialout\n"
              "      fix: sudo usermod -aG dialout bob, then log out and in again\n"
              "warn  latency  COM3: slow\n"
              "      fix: Device Manager\n"
              "ok    port  /dev/ttyUSB1: USB 0403:6001 Odd\\x09\"name\"\\x0A\n"
              "ok    modemmanager  none\n"
              "1 to fix, 1 warning, 2 ok\n");
    const std::string json = DoctorJson(findings);
    ExpectFindingsJson(json);
    EXPECT_NE(json.find(R"("detail": "USB 0403:6001 Odd\u0009\"name\"\u000a")"), std::string::npos)
        << json;
    EXPECT_EQ(DoctorJson({}), "[]\n");
    EXPECT_TRUE(Json(DoctorJson({})).Valid(nullptr));
}
