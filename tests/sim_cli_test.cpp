// The stand-in TX as a user meets it: its help, its exit statuses, and the
// names under which its port can be found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "support/sim_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs the sim to its end; its exit status and what it printed.
int RunSim(const std::string& args, std::string* out) {
    const std::string command = std::string(PELMORA_SIM_PATH) + " " + args + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out->append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string env = "XDG_RUNTIME_DIR=" + runtimeDir;
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) envp.push_back(*e);
        envp.push_back(const_cast<char*>(env.c_str()));
        envp.push_back(nullptr);
        const char* argv[] = {PELMORA_SIM_PATH, "--link", link.c_str(), nullptr};
        posix_spawn(&pid_, PELMORA_SIM_PATH, &actions, nullptr, const_cast<char**>(argv),
                    envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        pollfd p{out[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') port_ += c;
        close(out[0]);
    }
    ~RegisteredSim() { Stop(); }
    int Stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return pid_; }
    const std::string& port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::string port_;
};

TEST(SimCli, RegistersItsPortWhileItRuns) {
    char dir[] = "/tmp/pelmora-sim-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/tx";
    RegisteredSim sim(dir, link);
    ASSERT_FALSE(sim.port().empty());
    const std::string registered =
        std::string(dir) + "/pelmora/ports/sim-" + std::to_string(sim.pid());
    EXPECT_EQ(fs::read_symlink(registered), sim.port());
    EXPECT_EQ(fs::read_symlink(link), sim.port());
    struct stat st {};
    ASSERT_EQ(stat((std::string(dir) + "/pelmora/ports").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(registered)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    fs::remove_all(dir);
}

TEST(SimCli, StopsCleanlyOnSigterm) {
    SimProcess sim;
    ASSERT_FALSE(sim.port().empty());
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(sim.Stop(), 0);  // once stopped, the same answer again
}

}  // namespace
