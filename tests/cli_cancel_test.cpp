// Ctrl-C while pelmora-cli waits for a TX that never answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/cli_child.h"
#include "tests/support/sim_process.h"

namespace {

std::string TempName() {
    char pattern[] = "/tmp/pelmora-cancel-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ::close(fd);
    ::unlink(pattern);
    return pattern;
}

// The run ends once the connect exchange under way has failed (seconds of
// time-outs), with the cancel message and status 1; nothing is saved.
TEST(CliCancelTest, FirstInterruptCancelsTheRun) {
    SimProcess sim({"--fault", "connect:*:silent"});
    const std::string target = TempName();
    CliChild cli({"download", sim.port(), target});
    ASSERT_TRUE(cli.WaitErr("press Ctrl-C to cancel\n", 10000)) << cli.err();
    ::kill(cli.pid(), SIGINT);
    const CliResult r = cli.Finish(30000);
    EXPECT_EQ(r.status, 1) << r.err;
    // Said at once, since the run itself can take seconds to end.
    EXPECT_NE(r.err.find("\ncancelling: the run stops when the attempt to reach the TX under way "
                         "ends (up to 9 s)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\ndownload cancel\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(::access(target.c_str(), F_OK), 0);
}

TEST(CliCancelTest, SecondInterruptEndsAtOnce) {
    SimProcess sim({"--fault", "connect:*:silent"});
    CliChild cli({"upload", sim.port(), "/dev/null"});
    ASSERT_TRUE(cli.WaitErr("press Ctrl-C to cancel\n", 10000)) << cli.err();
    const auto start = std::chrono::steady_clock::now();
    ::kill(cli.pid(), SIGINT);
    usleep(100 * 1000);
    ::kill(cli.pid(), SIGTERM);
    const CliResult r = cli.Finish(30000);
    EXPECT_EQ(r.status, 130);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
