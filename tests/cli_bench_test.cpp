// pelmora-cli's bench options end to end against pelmora-sim: the read-back
// verify, the backup before writing, the time limit on the wait, and the
// messages for what users actually run into.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/model_data.h"
#include "tests/cli_child.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_process.h"
#include "tests/support/srec.h"
#include "tests/support/temp_folder.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool SentAny(const SimProcess& sim, const std::vector<std::string>& names) {
    for (const std::string& frame : sim.Frames())
        if (std::find(names.begin(), names.end(), frame) != names.end()) return true;
    return false;
}

const std::vector<std::string> kWrites = {"MODEL_WRITE", "UPDATE_HEADER", "UPDATE_WRITE",
                                          "UPDATE_END"};

class CliBench : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return folder_.Path(name); }
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void WriteText(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // A small firmware file: one block at 0x8000.
    void WriteFirmware(const std::string& name) const {
        WriteText(name, Rec('1', 0x8000, std::vector<std::uint8_t>(32, 0x5A)) + "\n" +
                            Rec('9', 0x8000, {}) + "\n");
    }

    TempFolder folder_{"pelmora-bench"};
};

// The TX keeps what it was sent, or (a failing memory) one byte changed: the
// read-back tells the two apart, and a failed read-back is a failed download.
TEST_F(CliBench, VerifyReadsTheUploadBack) {
    Write("model.dat", SimModelData(100));
    struct Case {
        std::vector<std::string> sim;
        int status;
        std::string last;  // the last line on stderr
    };
    const Case cases[] = {
        {{}, 0, "upload verified"},
        {{"--flip-upload-byte", "10"},
         6,
         "verify fail! first difference at byte 10: TX 0xB6, file 0x49"},
        {{"--flip-upload-byte", "99"},
         6,
         "verify fail! first difference at byte 99: TX 0x47, file 0xB8"},
        {{"--fault", "model-read:*:bad-sum"}, 3, "download fail!"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--model-size", "100"};
        args.insert(args.end(), c.sim.begin(), c.sim.end());
        SimProcess sim(args);
        SCOPED_TRACE(c.last);
        const CliResult r = RunCli({"upload", "-q", "--verify", sim.port(), Path("model.dat")});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(Has(r.err, "upload complete\n")) << r.err;
        EXPECT_TRUE(Has(r.err, "\n" + c.last)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The backup comes first, byte for byte what the TX held before the write.
TEST_F(CliBench, BackupBeforeUploadAndUpdate) {
    Write("model.dat", SimModelData(300));
    WriteFirmware("fw.mot");
    const std::vector<std::uint8_t> before(300, 0x11);
    Write("held.dat", before);
    for (const char* command : {"upload", "update"}) {
        SCOPED_TRACE(command);
        SimProcess sim({"--model-file", Path("held.dat")});
        const std::string file = Path(command == std::string("upload") ? "model.dat" : "fw.mot");
        const std::string backup = Path(std::string(command) + "-backup.dat");
        const CliResult r = RunCli({command, "-q", "--backup", backup, sim.port(), file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadBytes(backup), before);
        EXPECT_TRUE(Has(r.err, "saved 300 bytes to " + backup + "\n")) << r.err;
        // Every read of the backup went before the first write to the TX.
        const std::vector<std::string> frames = sim.Frames();
        const auto lastRead = std::find(frames.rbegin(), frames.rend(), "MODEL_READ");
        const auto firstWrite =
            std::find_first_of(frames.begin(), frames.end(), kWrites.begin(), kWrites.end());
        ASSERT_NE(lastRead, frames.rend());
        ASSERT_NE(firstWrite, frames.end());
        EXPECT_LE(lastRead.base() - frames.begin(), firstWrite - frames.begin());
    }
}

// A backup that fails leaves the TX untouched and gives its own status.
TEST_F(CliBench, AFailedBackupWritesNothingToTheTx) {
    Write("model.dat", SimModelData(64));
    WriteFirmware("fw.mot");
    struct Case {
        const char* name;
        std::vector<std::string> sim;
        std::string backup;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"target refused", {}, Path("missing/backup.dat"), 5, "file open error! "},
        {"download failed",
         {"--fault", "model-size:*:bad-sum"},
         Path("b.dat"),
         3,
         "download fail!"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"upload", "update"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            std::vector<std::string> args = {"--model-size", "64"};
            args.insert(args.end(), c.sim.begin(), c.sim.end());
            SimProcess sim(args);
            const std::string file =
                Path(command == std::string("upload") ? "model.dat" : "fw.mot");
            const CliResult r = RunCli({command, "-q", "--backup", c.backup, sim.port(), file});
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
            EXPECT_FALSE(SentAny(sim, kWrites));
        }
    }
    EXPECT_EQ(FolderEntries(folder_.path()).size(), 2u);  // model.dat, fw.mot
}

// The trace of a run with a retry, to a file and to stderr: the port's
// settings, the frames with their names, the retry, the close.
TEST_F(CliBench, TraceShowsTheRetry) {
    SimProcess sim({"--model-size", "40", "--fault", "connect:1:bad-ack"});
    const std::string log = Path("run.log");
    const CliResult toFile = RunCli({"download", "-q", "--trace", log, sim.port(), Path("a.dat")});
    const CliResult toErr = RunCli({"download", "-q", sim.port(), Path("b.dat"), "--trace", "-"});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toErr.status, 0) << toErr.err;
    const std::vector<std::uint8_t> bytes = ReadBytes(log);
    const std::string text(bytes.begin(), bytes.end());
    for (const std::string& part : std::vector<std::string>{
             " ms  open " + sim.port() + " 57600 8N1\n", " ms  PC -> TX  AA 01 FF 55  CONNECT\n",
             " ms  TX -> PC  AA 01 FF 54  ack\n", " ms  retry 2 of 3  CONNECT",
             " ms  PC -> TX  AA 10 F0 55  MODEL_SIZE\n", " ms  close\n"})
        EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
    // The fault was spent on the first run: the second connects at once.
    EXPECT_TRUE(Has(toErr.err, " ms  open " + sim.port())) << toErr.err;
    EXPECT_FALSE(Has(toErr.err, "retry")) << toErr.err;
    EXPECT_EQ(ReadBytes(Path("a.dat")), SimModelData(40));

    const CliResult refused =
        RunCli({"download", "--trace", Path("missing/run.log"), sim.port(), Path("c.dat")});
    EXPECT_EQ(refused.status, 5);
    EXPECT_EQ(refused.err,
              "file open error! " + Path("missing/run.log") + ": No such file or directory\n");
}

// A TX that never answers: the run gives up once the attempt under way after
// the time given has failed.
TEST_F(CliBench, WaitGivesUp) {
    SimProcess sim({"--fault", "connect:*:silent"});
    const auto start = std::chrono::steady_clock::now();
    const CliResult r = RunCli({"download", "-q", "--wait", "1", sim.port(), Path("b.dat")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "download fail! no answer from the TX within 1 s\n");
    // One connect exchange is three attempts of three seconds each.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_TRUE(FolderEntries(folder_.path()).empty());
}

// What a user sees for the mistakes and mishaps found when the program was
// tried as an adversary would.
TEST_F(CliBench, MessagesSayWhatHappened) {
    WriteText("plain.dat", "not a port");
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    Write("model.dat", SimModelData(100));
    SimProcess sizes({"--model-size", "300"});
    SimProcess hangs({"--model-size", "300", "--hangup-after", "3"});
    const std::string control = Path("bad\x1b[31m\nname.mot");

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;     // the start of stderr, or all of it with a final \n
        std::string absent;  // must not appear in stderr
    };
    const Case cases[] = {
        {{"download", "", Path("b.dat")}, 64, "pelmora-cli: PORT: must not be empty\nusage:", ""},
        {{"download", sizes.port(), ""}, 64, "pelmora-cli: FILE: must not be empty\nusage:", ""},
        {{"upload", "--backup", "", sizes.port(), Path("model.dat")}, 64, "pelmora-cli: ", ""},
        {{"upload", "--backup", Path("model.dat"), sizes.port(), Path("model.dat")},
         64,
         "pelmora-cli: --backup must name another file than FILE\nusage:",
         ""},
        {{"download", "/dev/null", Path("b.dat")},
         2,
         "com port open error! /dev/null is not a serial port\n",
         "waiting"},
        {{"download", Path("plain.dat"), Path("b.dat")},
         2,
         "com port open error! " + Path("plain.dat") + " is not a serial port\n",
         "waiting"},
        {{"download", Path("fifo"), Path("b.dat")},
         2,
         "com port open error! " + Path("fifo") + " is not a serial port\n",
         "waiting"},
        {{"download", Path("gone"), Path("b.dat")},
         2,
         "com port open error! " + Path("gone") + ": No such file or directory\n",
         "waiting"},
        {{"upload", "-q", sizes.port(), Path("model.dat")},
         4,
         "upload fail! the TX holds 300 bytes, the file has 100\n",
         ""},
        {{"download", "-q", hangs.port(), Path("b.dat")},
         3,
         "download fail! " + hangs.port() + ": the line went away\n",
         ""},
        {{"inspect", control},
         5,
         "file read error! " + Path("bad\\x1B[31m\\x0Aname.mot") + ": No such file or directory\n",
         ""},
        {{"download", "-q", Path("no\tport"), Path("b.dat")},
         2,
         "com port open error! " + Path("no\\x09port") + ": No such file or directory\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.err.empty() && c.err.back() == '\n') {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        }
        if (!c.absent.empty()) {
            EXPECT_FALSE(Has(r.err, c.absent)) << r.err;
        }
    }
    EXPECT_EQ(FolderEntries(folder_.path()).size(), 3u);  // plain.dat, fifo, model.dat
}

// A port refused for permission names the group to join only when joining
// it is how users are meant to get at serial ports.
TEST_F(CliBench, PermissionHintOnlyForTheSerialGroups) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give the port to a group";
    struct Case {
        const char* group;
        std::string hint;
    };
    const Case cases[] = {
        {"dialout", " (add yourself to the group dialout)"},
        {"root", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        const group* owner = ::getgrnam(c.group);
        if (!owner) continue;
        PtyPeer line;
        ASSERT_EQ(::chown(line.slavePath().c_str(), 0, owner->gr_gid), 0);
        ASSERT_EQ(::chmod(line.slavePath().c_str(), 0660), 0);
        CliSetup setup;
        setup.ordinaryUser = true;
        const CliResult r = RunCli({"download", "-q", line.slavePath(), "-"}, setup);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "com port open error! " + line.slavePath() + ": Permission denied" +
                             c.hint + "\n");
    }
}

// Data that can't be written to stdout is a failure with a status; a reader
// that went away is no reason to die of SIGPIPE, least of all after a backup
// was saved.
TEST_F(CliBench, StandardOutputFailures) {
    SimProcess sim({"--model-size", "300"});
    CliSetup full;
    full.stdoutPath = "/dev/full";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"download", "-q", sim.port(), "-"},
          std::vector<std::string>{"ports"}, std::vector<std::string>{"--help"}}) {
        SCOPED_TRACE(args[0]);
        const CliResult r = RunCli(args, full);
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_TRUE(Has(r.err, "file write error! standard output: No space left on device\n"))
            << r.err;
    }

    // Pipes whose reader has gone: stdout for the data, stderr for the notice
    // after a save.
    const std::string cli = PELMORA_CLI_PATH;
    const std::string backup = Path("b.dat");
    struct Case {
        std::string script;
        std::string status;
    };
    const Case cases[] = {
        {"'" + cli + "' download -q '" + sim.port() + "' - | true; echo ${PIPESTATUS[0]}", "5\n"},
        {"'" + cli + "' download -q '" + sim.port() + "' '" + backup +
             "' 2>&1 | true; echo ${PIPESTATUS[0]}",
         "0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess shell;
        ChildSetup setup;
        setup.stdinPath = "/dev/null";
        ASSERT_TRUE(shell.Start("/bin/bash", {"bash", "-c", c.script}, setup));
        const ChildEnd end = shell.Finish(30000);
        EXPECT_EQ(end.out, c.status) << end.err;
    }
    EXPECT_EQ(ReadBytes(backup), SimModelData(300));
}

// On a narrow terminal the bar shrinks to fit: a line that wrapped would
// start a new line with every update.
TEST_F(CliBench, ProgressFitsTheTerminal) {
    for (const unsigned short columns : {40, 24}) {
        SCOPED_TRACE(columns);
        PtyPeer terminal;
        const winsize size{24, columns, 0, 0};
        ASSERT_EQ(::ioctl(terminal.master(), TIOCSWINSZ, &size), 0);
        SimProcess sim({"--model-size", "2000"});
        CliSetup setup;
        setup.stderrPath = terminal.slavePath();
        const CliResult r = RunCli({"download", sim.port(), Path("b.dat")}, setup);
        EXPECT_EQ(r.status, 0);
        const std::vector<std::uint8_t> shown = terminal.Read(1 << 16, 500);
        std::string text(shown.begin(), shown.end());
        ASSERT_TRUE(Has(text, "2000/2000 bytes")) << text;
        // Each drawing of the bar runs from a carriage return to the next.
        std::size_t begin = text.find('\r');
        while (begin != std::string::npos) {
            const std::size_t end = text.find_first_of("\r\n", begin + 1);
            const std::string drawn = text.substr(begin + 1, end - begin - 1);
            EXPECT_LT(drawn.size(), columns) << drawn;
            begin = end == std::string::npos ? end : text.find('\r', end);
        }
    }
}

}  // namespace
