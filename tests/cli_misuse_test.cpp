// pelmora-cli given what a careless script or an adversary gives it: several
// commands on one line, one file named twice, closed standard streams, a
// trace that can't be written, signals at awkward moments, odd numbers and
// port names. It must never destroy a file it was given, report a failure as
// a success, or send the TX anything but frames.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/model_data.h"
#include "tests/cli_child.h"
#include "tests/support/sim_process.h"
#include "tests/support/srec.h"
#include "tests/support/temp_folder.h"

namespace {

std::string AsText(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::string Firmware() {
    return Rec('1', 0x8000, {1, 2, 3, 4}) + "\n" + Rec('9', 0x8000, {}) + "\n";
}

int Count(const std::vector<std::string>& frames, const std::string& prefix) {
    int count = 0;
    for (const std::string& frame : frames) count += frame.rfind(prefix, 0) == 0;
    return count;
}

class CliMisuse : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return folder_.Path(name); }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const { return AsText(ReadBytes(Path(name))); }
    // Every file of the folder with what it holds.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const std::string& name : FolderEntries(folder_.path())) files[name] = Read(name);
        return files;
    }
    // The sim's frames, once the run's last one has had time to come in.
    std::vector<std::string> FramesAfterRun(SimProcess& sim) const {
        usleep(200 * 1000);
        return sim.Frames();
    }

    TempFolder folder_{"pelmora-misuse"};
};

// Command lines refused before anything is opened: status 64, every file as
// it was, none made, and not a byte to the TX.
TEST_F(CliMisuse, RefusedCommandLinesTouchNothing) {
    SimProcess sim({"--model-size", "300"});
    const std::string port = sim.port();
    Write("m.dat", AsText(SimModelData(300)));
    Write("d.dat", "the upload's source");
    Write("fw.mot", Firmware());
    Write("x.dat", "an earlier backup");
    ASSERT_EQ(::symlink(Path("x.dat").c_str(), Path("soft.dat").c_str()), 0);
    ASSERT_EQ(::link(Path("x.dat").c_str(), Path("hard.dat").c_str()), 0);
    const std::map<std::string, std::string> before = Files();

    struct Case {
        std::vector<std::string> args;
        std::string problem;  // what the first line of stderr says
    };
    std::vector<Case> cases = {
        // One command per run: the rest is not the first command's.
        {{"-q", "download", port, Path("a.dat"), "upload", port, Path("d.dat")},
         "The following arguments were not expected"},
        {{"-q", "upload", port, Path("m.dat"), "update", port, Path("fw.mot")},
         "The following arguments were not expected"},
        {{"ports", "download", "/dev/null", Path("x.dat")},
         "The following arguments were not expected"},
        {{"download", "/dev/nonexist", Path("out.dat"), "inspect"},
         "The following argument was not expected: inspect"},
        // An option of another command doesn't reach this one.
        {{"download", "--verify", port, Path("out.dat")}, "The following argument"},
        {{"update", "--backup", Path("b.dat"), "-v", port, Path("fw.mot")},
         "The following argument"},
        // The trace would destroy FILE or the backup, or the backup FILE.
        {{"upload", "--trace", Path("m.dat"), port, Path("m.dat")},
         "--trace must name another file than FILE"},
        {{"update", "--trace", Path("fw.mot"), port, Path("fw.mot")},
         "--trace must name another file than FILE"},
        {{"upload", "--trace", Path("bk.dat"), "--backup", Path("bk.dat"), port, Path("m.dat")},
         "--trace must name another file than --backup"},
        {{"download", "--trace", Path("x.dat"), port, Path("x.dat")},
         "--trace must name another file than FILE"},
        {{"download", "--trace", Path("soft.dat"), port, Path("x.dat")},
         "--trace must name another file than FILE"},
        {{"download", "--trace", Path("hard.dat"), port, Path("x.dat")},
         "--trace must name another file than FILE"},
        {{"upload", "--backup", Path("hard.dat"), port, Path("x.dat")},
         "--backup must name another file than FILE"},
        {{"upload", "--backup", "-", "--trace", "/dev/stdout", port, Path("m.dat")},
         "--trace must name another file than --backup"},
        // Nothing but frames goes to the port.
        {{"download", "--trace", port, port, Path("out.dat")},
         "--trace must name another file than PORT"},
        {{"download", port, port}, "FILE must name another file than PORT"},
        {{"update", "--backup", port, port, Path("fw.mot")},
         "--backup must name another file than PORT"},
    };
    // Seconds are counted in decimal, and the message says what is wanted.
    for (const char* wait : {"0x10", "abc", "-5", "0", "86401", "99999999999999999999"})
        cases.push_back({{"download", "--wait", wait, port, Path("out.dat")},
                         "--wait: takes a whole number of seconds from 1 to 86400"});
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        SCOPED_TRACE(line);
        CliSetup setup;
        setup.stdinPath = Path("m.dat");
        const CliResult r = RunCli(c.args, setup);
        EXPECT_EQ(r.status, 64) << r.err;
        EXPECT_EQ(r.err.rfind("pelmora-cli: " + c.problem, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nusage:"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Files(), before);
    }
    EXPECT_TRUE(FramesAfterRun(sim).empty());
}

// What looks alike but is not a clash runs: "-" for --backup (stdout) and
// for an upload's FILE (stdin) are two streams, and --wait 010 is ten.
TEST_F(CliMisuse, NamesThatOnlyLookAlikeRun) {
    Write("m.dat", AsText(SimModelData(300)));
    SimProcess sim({"--model-size", "300"});
    CliSetup setup;
    setup.stdinPath = Path("m.dat");
    CliResult r = RunCli({"-q", "upload", "--backup", "-", sim.port(), "-"}, setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, AsText(SimModelData(300)));
    EXPECT_EQ(r.err, "saved 300 bytes to standard output\nupload complete\n");

    r = RunCli({"download", "--wait", "010", "--trace", "-", sim.port(), "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, AsText(SimModelData(300)));
    EXPECT_EQ(r.err.rfind("waiting up to 10 s for the TX on " + sim.port(), 0), 0u) << r.err;
}

// Started with a standard stream closed: nothing takes its number, so data
// and text go where they were meant to or fail as a closed stream does, and
// the TX hears nothing but frames.
TEST_F(CliMisuse, ClosedStandardStreams) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // PORT is filled in first
        bool in, out, err;              // closed
        int status;
        std::string errText;    // stderr, when it is open
        std::string traceFile;  // "": none
        std::string savedFile;  // "": none
    };
    const std::vector<Case> cases = {
        {"a backup to a closed stdout is a failure, not a trace's tail",
         {"-q", "download", "--trace", Path("T"), "PORT", "-"},
         false,
         true,
         false,
         5,
         "file write error! standard output: Bad file descriptor\n",
         "T",
         ""},
        {"the notice and the trace to a closed stderr reach neither the port nor the file",
         {"download", "--trace", "-", "PORT", Path("x.dat")},
         false,
         false,
         true,
         5,
         "",
         "",
         "x.dat"},
        {"the notice alone to a closed stderr",
         {"download", "PORT", Path("x.dat")},
         false,
         false,
         true,
         0,
         "",
         "",
         "x.dat"},
        {"an upload from a closed stdin",
         {"-q", "upload", "PORT", "-"},
         true,
         false,
         false,
         5,
         "file read error! standard input: Bad file descriptor\n",
         "",
         ""},
        {"all three closed",
         {"download", "--trace", Path("T"), "PORT", Path("x.dat")},
         true,
         true,
         true,
         0,
         "",
         "T",
         "x.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim({"--model-size", "300"});
        std::vector<std::string> args = c.args;
        for (std::string& arg : args)
            if (arg == "PORT") arg = sim.port();
        CliSetup setup;
        setup.stdinClosed = c.in;
        setup.stdoutClosed = c.out;
        setup.stderrClosed = c.err;
        const CliResult r = RunCli(args, setup);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.err) {
            EXPECT_EQ(r.err, c.errText);
        }
        for (const std::string& frame : FramesAfterRun(sim)) EXPECT_NE(frame, "JUNK");
        if (!c.savedFile.empty()) {
            EXPECT_EQ(Read(c.savedFile), AsText(SimModelData(300)));
        }
        if (!c.traceFile.empty()) {
            // Lines of text, each stamped, ending with the close: no model
            // data among them.
            const std::string trace = Read(c.traceFile);
            EXPECT_GE(trace.size(), 6u);
            EXPECT_EQ(trace.substr(trace.size() - 6), "close\n");
            EXPECT_EQ(trace.find("\xC0"), std::string::npos);
            std::size_t at = 0;
            while (at < trace.size()) {
                const std::size_t end = trace.find('\n', at);
                EXPECT_NE(trace.find(" ms  ", at), std::string::npos);
                EXPECT_LT(trace.find(" ms  ", at), end) << trace.substr(at);
                at = end + 1;
            }
        }
        ::unlink(Path("T").c_str());
        ::unlink(Path("x.dat").c_str());
    }
}

// A trace that can't be written never stops the operation: its result comes
// first, then the trace's failure, which makes a success status 5 and leaves
// a failure's status as it is.
TEST_F(CliMisuse, ATraceThatCannotBeWrittenIsReported) {
    SimProcess sim({"--model-size", "300"});
    CliResult r = RunCli({"-q", "download", "--trace", "/dev/full", sim.port(), Path("x.dat")});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "saved 300 bytes to " + Path("x.dat") +
                         "\n"
                         "file write error! /dev/full: No space left on device\n");
    EXPECT_EQ(Read("x.dat"), AsText(SimModelData(300)));

    r = RunCli({"-q", "download", "--trace", "/dev/full", Path("no-port"), Path("y.dat")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("com port open error! " + Path("no-port") + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nfile write error! /dev/full: No space left on device\n"),
              std::string::npos)
        << r.err;
}

// An interrupt while --backup's file is written: the backup is finished and
// said, and the write that was to follow is cancelled before a frame of it
// goes out.
TEST_F(CliMisuse, AnInterruptDuringTheBackupCancelsWhatFollows) {
    Write("m.dat", AsText(SimModelData(300)));
    Write("fw.mot", Firmware());
    struct Case {
        const char* command;
        std::string file;
        const char* cancel;
        const char* frames;  // the name the command's own frames begin with
    };
    const Case cases[] = {
        {"upload", Path("m.dat"), "upload cancel", "MODEL_WRITE"},
        {"update", Path("fw.mot"), "update cancel", "UPDATE_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SimProcess sim({"--model-size", "300"});
        CliSetup setup;
        setup.env = {std::string("LD_PRELOAD=") + PELMORA_SLOW_FSYNC,
                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        CliChild cli({"-q", c.command, "--backup", Path("bk.dat"), sim.port(), c.file}, setup);
        ASSERT_TRUE(cli.WaitErr("slow fsync\n", 20000)) << cli.err();
        ::kill(cli.pid(), SIGINT);
        const CliResult r = cli.Finish(20000);
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string saved = "saved 300 bytes to " + Path("bk.dat") + "\n";
        const std::size_t savedAt = r.err.find(saved);
        EXPECT_NE(savedAt, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - std::string(c.cancel).size() - 1),
                  std::string(c.cancel) + "\n")
            << r.err;
        EXPECT_EQ(Read("bk.dat"), AsText(SimModelData(300)));
        const std::vector<std::string> frames = FramesAfterRun(sim);
        EXPECT_EQ(Count(frames, "CONNECT"), 1);  // the backup's
        EXPECT_EQ(Count(frames, c.frames), 0);
        ::unlink(Path("bk.dat").c_str());
    }
}

// A signal ignored when pelmora-cli starts (a background job's SIGINT,
// nohup's SIGHUP) stays ignored: only the SIGTERM after it cancels, and as a
// first interrupt, not a second.
TEST_F(CliMisuse, AnIgnoredSignalStaysIgnored) {
    for (const int ignored : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(ignored);
        // A paced line, so that the download is still under way at the end.
        SimProcess sim({"--model-size", "4096", "--baud", "9600"});
        CliSetup setup;
        setup.ignoredSignals = {ignored};
        CliChild cli({"download", sim.port(), Path("x.dat")}, setup);
        ASSERT_TRUE(cli.WaitErr("press Ctrl-C to cancel\n", 10000)) << cli.err();
        ASSERT_TRUE(sim.WaitTrace(
            [](const std::vector<std::string>& lines) { return Count(lines, "MODEL_READ") > 0; }));
        ::kill(cli.pid(), ignored);
        usleep(200 * 1000);
        ::kill(cli.pid(), SIGTERM);
        const CliResult r = cli.Finish(20000);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("\ndownload cancel\n"), std::string::npos) << r.err;
        EXPECT_NE(::access(Path("x.dat").c_str(), F_OK), 0);
    }
}

// Port names as the system gives them: `ports` keeps one name a line, and
// `ports --json` stays JSON whatever bytes a name holds.
TEST_F(CliMisuse, PortNamesAsTheyLook) {
    const std::string dir = Path("run/pelmora/ports");
    ASSERT_EQ(::mkdir(Path("run").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Path("run/pelmora").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    for (const char* name : {"two\nlines", "caf\xE9", "caf\xC3\xA9"})
        ASSERT_EQ(::symlink("/dev/null", (dir + "/" + name).c_str()), 0);
    CliSetup setup;
    setup.env = {"XDG_RUNTIME_DIR=" + Path("run")};

    CliResult r = RunCli({"ports"}, setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(dir + "/two\\x0Alines\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("two\nlines"), std::string::npos) << r.out;

    r = RunCli({"ports", "--json"}, setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"path\": \"" + dir + "/two\\u000alines\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"path\": \"" + dir + "/caf\\ufffd\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"path\": \"" + dir + "/caf\xC3\xA9\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\xE9'), std::string::npos) << r.out;
}

}  // namespace
