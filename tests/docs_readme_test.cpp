// The README's console sessions, run as written: each command typed into a
// shell whose output is a terminal (so that pelmora-cli draws its progress
// line, and whatever a program in the background writes lands where the user
// would see it), and what the terminal then shows compared with the README's
// lines. The parts that differ from machine to machine and run to run are
// masked on both sides; a name the README uses in a later command (the
// stand-in's port) is replaced there by the one this run printed.
//
// A block right after a line "<!-- not run: ... -->" shows a machine that
// the suite can't stand for (an adapter, another user's groups) and is left
// out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Step {
    std::string command;
    std::vector<std::string> expected;
};

struct Block {
    int line = 0;  // of the README, for the failure message
    std::vector<Step> steps;
};

std::vector<Block> ConsoleBlocks(const std::string& path, int* skipped) {
    std::ifstream in(path);
    std::vector<Block> blocks;
    std::string line, previous;
    bool inside = false, skip = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!inside && line == "```console") {
            inside = true;
            skip = previous.rfind("<!-- not run:", 0) == 0;
            if (skip)
                ++*skipped;
            else
                blocks.push_back({number, {}});
        } else if (inside && line == "```") {
            inside = false;
        } else if (inside && !skip) {
            std::vector<Step>& steps = blocks.back().steps;
            if (line.rfind("$ ", 0) == 0)
                steps.push_back({line.substr(2), {}});
            else if (!steps.empty())
                steps.back().expected.push_back(line);
        }
        if (!line.empty()) previous = line;
    }
    return blocks;
}

// What varies between runs, and how it is written on both sides. A pattern
// with `bind` names something a later command may use.
struct Mask {
    std::regex pattern;
    const char* as;
    bool bind;
};

const std::vector<Mask>& Masks() {
    static const std::vector<Mask> masks = {
        // the stand-in's terminal
        {std::regex(R"(/dev/pts/[0-9]+)"), "/dev/pts/<N>", true},
        // its folder of ports: $XDG_RUNTIME_DIR/pelmora/ports or
        // /tmp/pelmora-<uid>/ports
        {std::regex(R"([^ ,]*/pelmora(-[0-9]+)?/ports/)"), "<ports>/", false},
        // its registered name, by its pid or its number
        {std::regex(R"(\bsim-?[0-9]+\b)"), "sim<N>", true},
        // a rate that the machine's speed decides
        {std::regex(R"(\b[0-9]+ (bytes|blocks)/s\b)"), "<N> $1/s", false},
    };
    return masks;
}

// The machine's own serial ports, which any list may hold or not.
bool MachinePort(const std::string& line) {
    static const std::regex port(R"(/dev/tty[A-Za-z]*[0-9]+)");
    return std::regex_match(line, port);
}

std::vector<std::string> Masked(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (std::string line : lines) {
        if (MachinePort(line)) continue;
        for (const Mask& m : Masks()) line = std::regex_replace(line, m.pattern, m.as);
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> Matches(const std::regex& pattern, const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        for (auto it = std::sregex_iterator(line.begin(), line.end(), pattern);
             it != std::sregex_iterator(); ++it)
            found.push_back(it->str());
    return found;
}

// What a terminal shows of the bytes: lines as \n ends them, each one what
// the last \r left (a progress line redrawn in place), without the blanks a
// shorter redraw wrote over a longer one.
std::vector<std::string> Screen(const std::string& bytes) {
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (const std::size_t cr = line.rfind('\r'); cr != std::string::npos)
            line = line.substr(cr + 1);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A non-interactive bash reading commands from a pipe, its output on a
// terminal 80 columns wide that this side reads.
class Shell {
public:
    Shell(const std::string& dir, const std::vector<std::string>& env) {
        int commands[2];
        if (pipe2(commands, O_CLOEXEC) != 0) return;
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 24;
        termios tio{};
        cfmakeraw(&tio);
        tio.c_oflag |= OPOST | ONLCR;  // as a terminal shows lines
        pid_ = forkpty(&master_, nullptr, &tio, &size);
        if (pid_ == 0) {
            dup2(commands[0], STDIN_FILENO);
            if (chdir(dir.c_str()) != 0) _exit(127);
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            execlp("bash", "bash", "--norc", "--noprofile", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(commands[0]);
        in_ = commands[1];
        fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~Shell() {
        if (in_ >= 0) close(in_);
        if (pid_ > 0) {
            // Nothing the session left running outlives it.
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    bool Started() const { return pid_ > 0 && in_ >= 0; }

    void Type(const std::string& text) {
        const std::string line = text + "\n";
        if (write(in_, line.data(), line.size()) != ssize_t(line.size())) ADD_FAILURE();
    }

    // Reads until `done` holds for what came since the last call, or 20 s.
    std::string ReadUntil(const std::function<bool(const std::string&)>& done) {
        std::string got;
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (!done(got) && Clock::now() < end) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, std::size_t(n));
            if (n <= 0 && errno != EAGAIN) break;
        }
        return got;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    int in_ = -1;
};

constexpr char kDone[] = "\x1e-done-\x1e";

TEST(Readme, ConsoleSessionsPrintWhatTheReadmeShows) {
    int skipped = 0;
    const std::vector<Block> blocks =
        ConsoleBlocks(std::string(PELMORA_SOURCE_DIR) + "/README.md", &skipped);
    ASSERT_FALSE(blocks.empty()) << "no console block in the README";

    for (const Block& block : blocks) {
        // A folder of its own, and ports of its own: the suite's other sims
        // register elsewhere.
        char dirName[] = "/tmp/pelmora-readme-XXXXXX";
        ASSERT_NE(mkdtemp(dirName), nullptr);
        const std::string dir = dirName, runtime = dir + "/run";
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        const std::string path = "PATH=" + fs::path(PELMORA_CLI_PATH).parent_path().string() + ":" +
                                 fs::path(PELMORA_SIM_PATH).parent_path().string() + ":" +
                                 std::getenv("PATH");
        const std::vector<std::string> env = {path, "XDG_RUNTIME_DIR=" + runtime, "TERM=dumb",
                                              "LC_ALL=C"};
        {
            Shell shell(fs::path(dir) / "", env);
            ASSERT_TRUE(shell.Started());
            std::map<std::string, std::string> bound;  // the README's name -> this run's
            for (const Step& step : block.steps) {
                std::string command = step.command;
                // Past each replacement: this run's name may hold the README's
                // (the stand-in's first port is sim1 in both).
                for (const auto& [readme, actual] : bound)
                    for (std::size_t at = 0; (at = command.find(readme, at)) != std::string::npos;
                         at += actual.size())
                        command.replace(at, readme.size(), actual);
                const bool background = command.size() > 2 && command.back() == '&';
                std::string got;
                if (background) {
                    // As a user does, wait for what it says it prints first.
                    shell.Type(command);
                    const std::size_t lines = step.expected.size();
                    got = shell.ReadUntil([lines](const std::string& s) {
                        return std::size_t(std::count(s.begin(), s.end(), '\n')) >= lines;
                    });
                } else {
                    shell.Type(command);
                    shell.Type(std::string("printf '") + kDone + "'");
                    got = shell.ReadUntil(
                        [](const std::string& s) { return s.find(kDone) != std::string::npos; });
                    got = got.substr(0, got.find(kDone));
                }
                const std::vector<std::string> screen = Screen(got);
                EXPECT_EQ(Join(Masked(screen)), Join(Masked(step.expected)))
                    << "README.md, the block at line " << block.line << ": $ " << step.command
                    << "\nprinted:\n"
                    << got;
                for (const Mask& m : Masks()) {
                    if (!m.bind) continue;
                    const std::vector<std::string> readme = Matches(m.pattern, step.expected),
                                                   actual = Matches(m.pattern, screen);
                    for (std::size_t i = 0; i < readme.size() && i < actual.size(); ++i)
                        bound[readme[i]] = actual[i];
                }
            }
        }
        fs::remove_all(dir);
    }
    std::printf("%zu console blocks run, %d shown only\n", blocks.size(), skipped);
}

}  // namespace
