// The stand-in TX as a user meets it: its help, its exit statuses, and the
// names under which its port can be found.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "support/child_process.h"
#include "support/sim_process.h"

namespace {

namespace fs = std::filesystem;

// Runs the sim to its end with the arguments (separated by spaces); its exit
// status and what it printed on stdout and stderr together.
int RunSim(const std::string& args, std::string* out) {
    std::vector<std::string> argv = {PELMORA_SIM_PATH};
    for (std::size_t at = 0; at < args.size();) {
        const std::size_t space = std::min(args.find(' ', at), args.size());
        if (space > at) argv.push_back(args.substr(at, space - at));
        at = space + 1;
    }
    ChildSetup setup;
    setup.err = ChildSetup::TO_OUT;
    ChildProcess sim;
    if (!sim.Start(PELMORA_SIM_PATH, argv, setup)) return -1;
    const ChildEnd end = sim.Finish();
    *out += end.out;
    return end.signalled ? -1 : end.status;
}

TEST(SimCli, HelpVersionAndUsageErrors) {
    std::string out;
    EXPECT_EQ(RunSim("--help", &out), 0);
    for (const char* option : {"--port", "--baud", "--no-register", "--link", "--model-file",
                               "--model-size", "--report-size", "--fault", "--hangup-after",
                               "--trace", "--save-upload", "--save-image", "(i * 7 + 3) & 0xFF"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
    out.clear();
    EXPECT_EQ(RunSim("--version", &out), 0);
    EXPECT_EQ(out.rfind("pelmora-sim ", 0), 0u) << out;
    for (const char* wrong : {"--bogus", "--model-size 65536", "--fault connect:0:silent",
                              "--fault connect:1:loud", "--fault modem:1:silent", "--baud"}) {
        out.clear();
        EXPECT_EQ(RunSim(wrong, &out), 2) << wrong;
    }
}

// The help's CMD paragraph names every command of the protocol's table by its
// fault name, in the table's order, and then "any".
TEST(SimCli, HelpListsEveryCommandsFaultName) {
    std::string out;
    ASSERT_EQ(RunSim("--help", &out), 0);
    const std::size_t from = out.find("    CMD   ");
    const std::size_t to = out.find("    WHEN  ", from);
    ASSERT_NE(to, std::string::npos) << out;
    std::istringstream words(out.substr(from, to - from));
    std::string paragraph;
    for (std::string word; words >> word;) paragraph += (paragraph.empty() ? "" : " ") + word;
    std::string expected = "CMD";
    for (const DevCommandInfo& command : DEV_COMMANDS)
        expected += std::string(" ") + command.faultName + ",";
    expected += " or any;";
    EXPECT_EQ(paragraph.rfind(expected, 0), 0u) << paragraph;
}

// The sim started by hand, as a user would: registered, with a link of its own.
class RegisteredSim {
public:
    RegisteredSim(const std::string& runtimeDir, const std::string& link) {
        ChildSetup setup;
        setup.err = ChildSetup::INHERIT;
        setup.env = {"XDG_RUNTIME_DIR=" + runtimeDir};
        if (!sim_.Start(PELMORA_SIM_PATH, {PELMORA_SIM_PATH, "--link", link}, setup)) return;
        sim_.ReadLine(&port_, 10000);
        sim_.CloseOut();
    }
    int Stop() {
        const ChildEnd end = sim_.Stop(SIGTERM);
        return end.signalled ? -1 : end.status;
    }
    pid_t pid() const { return sim_.pid(); }
    const std::string& port() const { return port_; }

private:
    ChildProcess sim_;
    std::string port_;
};

TEST(SimCli, RegistersItsPortWhileItRuns) {
    char dir[] = "/tmp/pelmora-sim-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/tx";
    RegisteredSim sim(dir, link);
    ASSERT_FALSE(sim.port().empty());
    const std::string registered = std::string(dir) + "/pelmora/ports/sim1";
    const std::string record = std::string(dir) + "/pelmora/ports/.sim1.pid";
    EXPECT_EQ(fs::read_symlink(registered), sim.port());
    std::string pid;
    std::getline(std::ifstream(record), pid);
    EXPECT_EQ(pid, std::to_string(sim.pid()));
    EXPECT_EQ(fs::read_symlink(link), sim.port());
    struct stat st {};
    ASSERT_EQ(stat((std::string(dir) + "/pelmora/ports").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(registered)));
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    fs::remove_all(dir);
}

// Each sim takes the lowest number that no running sim holds, also when
// several start at once: a name that something else's link holds is passed
// over, and what a sim killed outright left behind (its process gone, its
// terminal since handed to another program) is taken again.
TEST(SimCli, TakesTheLowestFreeNumber) {
    char dir[] = "/tmp/pelmora-sim-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path ports = fs::path(dir) / "pelmora" / "ports";
    fs::create_directories(ports);
    fs::permissions(ports, fs::perms::owner_all);
    fs::permissions(ports.parent_path(), fs::perms::owner_all);
    // sim1: a link of the user's own to a terminal, with no process ID.
    fs::create_symlink("/dev/tty", ports / "sim1");
    // sim2: a killed sim's leftovers; its process ID is one that has ended.
    ChildProcess gone;
    ASSERT_TRUE(gone.Start("/bin/true", {"true"}));
    const pid_t deadPid = gone.pid();
    gone.Finish();
    fs::create_symlink("/dev/tty", ports / "sim2");
    std::ofstream(ports / ".sim2.pid") << deadPid << '\n';

    ChildSetup setup;
    setup.err = ChildSetup::INHERIT;
    setup.env = {std::string("XDG_RUNTIME_DIR=") + dir};
    ChildProcess sims[3];
    for (ChildProcess& sim : sims)
        ASSERT_TRUE(sim.Start(PELMORA_SIM_PATH, {PELMORA_SIM_PATH}, setup));
    std::vector<std::string> names;
    for (ChildProcess& sim : sims) {
        std::string port;
        ASSERT_TRUE(sim.ReadLine(&port, 10000));
        for (const fs::directory_entry& entry : fs::directory_iterator(ports)) {
            std::error_code ec;
            if (fs::read_symlink(entry.path(), ec) != port) continue;
            const std::string name = entry.path().filename().string();
            names.push_back(name);
            std::string pid;
            std::getline(std::ifstream(ports / ("." + name + ".pid")), pid);
            EXPECT_EQ(pid, std::to_string(sim.pid())) << name;
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"sim2", "sim3", "sim4"}));

    for (ChildProcess& sim : sims) sim.Stop(SIGTERM);
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(ports))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".lock", "sim1"}));
    fs::remove_all(dir);
}

// The sim registers only in a folder the port list would read: one that is
// a link, open to others or another user's is left as it was, and the sim
// says why and serves its port all the same.
TEST(SimCli, RegistersOnlyInAPrivateFolderOfItsOwn) {
    struct Case {
        const char* what;
        bool (*prepare)(const fs::path& above);
        const char* why;
        bool needsRoot;  // handing the folder to another user
    };
    const Case cases[] = {
        {"open to others", [](const fs::path& above) { return ::chmod(above.c_str(), 0755) == 0; },
         "/pelmora is open to other users (it must be mode 0700)", false},
        {"a link",
         [](const fs::path& above) {
             fs::rename(above, above.parent_path() / "elsewhere");
             fs::create_directory_symlink("elsewhere", above);
             return true;
         },
         "/pelmora is a link, or not a folder", false},
        {"another user's",
         [](const fs::path& above) {
             const passwd* nobody = ::getpwnam("nobody");
             return nobody && ::chown(above.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
         },
         "/pelmora belongs to another user", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        char dir[] = "/tmp/pelmora-sim-runtime-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const fs::path above = fs::path(dir) / "pelmora";
        fs::create_directories(above / "ports");
        ::chmod(above.c_str(), 0700);
        ::chmod((above / "ports").c_str(), 0700);
        ASSERT_TRUE(c.prepare(above));

        ChildSetup setup;
        setup.env = {std::string("XDG_RUNTIME_DIR=") + dir};
        ChildProcess sim;
        ASSERT_TRUE(sim.Start(PELMORA_SIM_PATH, {PELMORA_SIM_PATH}, setup));
        std::string port;
        EXPECT_TRUE(sim.ReadLine(&port, 10000));
        EXPECT_TRUE(sim.WaitErr(
            std::string("pelmora-sim: not listed as a virtual port: ") + dir + c.why + "\n", 10000))
            << sim.err();
        EXPECT_TRUE(fs::is_empty(above / "ports"));
        EXPECT_EQ(sim.Stop(SIGTERM).status, 0);
        fs::remove_all(dir);
    }
}

TEST(SimCli, StopsCleanlyOnSigterm) {
    SimProcess sim;
    ASSERT_FALSE(sim.port().empty());
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(sim.Stop(), 0);  // once stopped, the same answer again
}

// Started with its standard streams closed, the sim opens its port above
// them: they are /dev/null, so the port's name printed on stdout can't go
// down the line to the PC.
TEST(SimCli, ClosedStandardStreamsAreNotThePort) {
    char dir[] = "/tmp/pelmora-sim-closed-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/tx";
    ChildSetup setup;
    setup.stdinClosed = true;
    setup.out = ChildSetup::CLOSED;
    setup.err = ChildSetup::CLOSED;
    ChildProcess sim;
    ASSERT_TRUE(
        sim.Start(PELMORA_SIM_PATH, {PELMORA_SIM_PATH, "--no-register", "--link", link}, setup));
    for (int i = 0; i < 200 && !fs::exists(fs::symlink_status(link)); ++i) usleep(50 * 1000);
    ASSERT_TRUE(fs::exists(fs::symlink_status(link)));
    for (int fd = 0; fd <= 2; ++fd) {
        const std::string proc = "/proc/" + std::to_string(sim.pid()) + "/fd/" + std::to_string(fd);
        EXPECT_EQ(fs::read_symlink(proc), "/dev/null") << fd;
    }
    EXPECT_EQ(sim.Stop(SIGTERM).status, 0);
    fs::remove_all(dir);
}

}  // namespace
