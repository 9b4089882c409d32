// pelmora-cli end to end against pelmora-sim: every command's success path
// with the bytes checked, and each exit status with its message.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "sim/model_data.h"
#include "tests/cli_child.h"
#include "tests/support/pty_peer.h"
#include "tests/support/sim_process.h"
#include "tests/support/srec.h"
#include "tests/support/temp_folder.h"

namespace {

// One S-record line with its line end.
std::string Line(const std::string& record) {
    return record + "\n";
}

// Each test gets a fixture of its own, and with it a new folder, so exact checks on the folder's
// entries see just what that test and its child runs put there.
class CliTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return folder_.Path(name); }
    std::vector<std::string> Entries() const { return FolderEntries(dir_); }
    void Write(const std::string& name, const std::string& text) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a child can open the file. Binary mode keeps the bytes as given.
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        Write(name, std::string(bytes.begin(), bytes.end()));
    }
    std::vector<std::uint8_t> Read(const std::string& path) const { return ReadBytes(path); }

    // A firmware file: a header, two full blocks from 0x8000, one byte at
    // 0x9000 and one in the second 64 KiB, and a start address.
    std::string Firmware() const {
        std::string text = Line(Rec('0', 0, {'H', 'D', 'R'}));
        // Eight records of 32 bytes cover 0x8000 to 0x80FF. Each byte is the low byte of its own
        // address, so 0x8010 holds 0x10 and a block written to the wrong place shows up.
        for (std::uint32_t a = 0x8000; a < 0x8100; a += 32) {
            std::vector<std::uint8_t> data(32);
            for (std::uint32_t i = 0; i < 32; ++i) data[i] = static_cast<std::uint8_t>(a + i);
            text += Line(Rec('1', a, data));
        }
        text += Line(Rec('1', 0x9000, {0x42}));
        // 0x12345 doesn't fit the 16-bit address of an S1 record, so this one is an S2 with a
        // 24-bit address.
        text += Line(Rec('2', 0x12345, {0x24}));
        // The S9 record has to stay last: RefusedFirmwareFilesSayWhy cuts the text at it to get a
        // file without an end.
        return text + Line(Rec('9', 0x8000, {}));
    }

    TempFolder folder_{"pelmora-cli"};
    // A reference into folder_, so folder_ must be declared, and thus constructed, before it.
    const std::string& dir_ = folder_.path();
};

TEST_F(CliTest, DownloadSavesTheTxBytes) {
    SimProcess sim({"--model-size", "300"});
    const CliResult r = RunCli({"download", sim.port(), Path("backup.dat")});
    EXPECT_EQ(r.status, 0) << r.err;
    // stdout is for data only: every line a person reads goes to stderr.
    EXPECT_EQ(r.out, "");
    // Compared whole: stderr is a pipe here, so a progress bar drawn without a terminal would fail
    // the test.
    EXPECT_EQ(r.err, "waiting for the TX on " + sim.port() +
                         ", press Ctrl-C to cancel\n"
                         "saved 300 bytes to " +
                         Path("backup.dat") + "\n");
    EXPECT_EQ(Read(Path("backup.dat")), SimModelData(300));
}

TEST_F(CliTest, UploadSendsTheFile) {
    // The values fall from 255 to 156 with no repeats, so a lost, doubled or swapped byte changes
    // the result.
    std::vector<std::uint8_t> data(100);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(255 - i);
    Write("model.dat", data);
    // The model size must equal the file's 100 bytes, or the upload ends with status 4 as in
    // ModelSizeDiffersFromTheTx.
    SimProcess sim({"--model-size", "100", "--save-upload", Path("received.bin")});
    // --quiet after the command word: nothing but the result line.
    const CliResult r = RunCli({"upload", "-q", sim.port(), Path("model.dat")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "upload complete\n");
    // Stop comes before the read, because the simulator may not have finished the file while it
    // runs.
    sim.Stop();
    EXPECT_EQ(Read(Path("received.bin")), data);
}

TEST_F(CliTest, UpdateWritesTheDataBlocks) {
    Write("fw.mot", Firmware());
    SimProcess sim({"--save-image", Path("image.bin")});
    // The option stands before the command word here and after it in UploadSendsTheFile; both
    // places must work.
    const CliResult r = RunCli({"--quiet", "update", sim.port(), Path("fw.mot")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "update complete\n");
    int writes = 0;
    for (const std::string& frame : sim.Frames()) writes += frame == "UPDATE_WRITE";
    // Blocks are 128 bytes and start at multiples of 0x80. The 256 bytes from 0x8000 make two, and
    // each lone byte costs a whole one: 0x12345 rounds down to 0x12300.
    EXPECT_EQ(writes, 4);  // 0x8000, 0x8080, 0x9000, 0x12300
    sim.Stop();
    const std::vector<std::uint8_t> image = Read(Path("image.bin"));
    // Index 0 of the image is address 0x8000, so 0x12345 sits at 0xA345 and the size must be at
    // least 0xA346. This is an ASSERT because the lines below would otherwise index past the end.
    ASSERT_GE(image.size(), 0x12346u - 0x8000u);
    EXPECT_EQ(image[0x0000], 0x00);
    EXPECT_EQ(image[0x00FF], 0xFF);  // 0x80FF's own low byte
    EXPECT_EQ(image[0x0010], 0x10);
    EXPECT_EQ(image[0x1000], 0x42);
    EXPECT_EQ(image[0x12345 - 0x8000], 0x24);
}

TEST_F(CliTest, InspectDescribesTheImage) {
    Write("fw.mot", Firmware());
    const CliResult r = RunCli({"inspect", Path("fw.mot")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Neighbouring blocks join into one range: 0x8000 and 0x8080 print as 256 bytes. A single byte
    // still shows its full block of 128. The description is the command's data, so it goes to
    // stdout.
    EXPECT_EQ(r.out,
              "data blocks: 4\n"
              "range: 0x008000-0x0080FF (256 bytes)\n"
              "range: 0x009000-0x00907F (128 bytes)\n"
              "range: 0x012300-0x01237F (128 bytes)\n"
              "header: \"HDR\" at 0x0000\n"
              "start address: 0x008000\n");
}

// Data outside the firmware window is accepted, and said to be left out.
TEST_F(CliTest, DataOutsideTheWindowIsSaidToBeLeftOut) {
    Write("fw.mot", Line(Rec('1', 0x7000, {1, 2, 3})) + Firmware());
    CliResult r = RunCli({"inspect", Path("fw.mot")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("range: 0x012300-0x01237F (128 bytes)\n"
                         "outside the window: 3 bytes, not written\n"
                         "header: "),
              std::string::npos)
        << r.out;
    SimProcess sim;
    r = RunCli({"update", sim.port(), Path("fw.mot")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("3 bytes lie outside the firmware window (0x8000-0x7FFFF) and are not "
                          "written\n",
                          0),
              0u)
        << r.err;
}

TEST_F(CliTest, PortsListsWhatTheLinkOffers) {
    std::string expected;
    // The expected text is built from the machine's own ports, in the order given, so the test
    // also holds where there are none and both sides are empty.
    for (const std::string& name : ComListPorts()) expected += name + "\n";
    const CliResult r = RunCli({"ports"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
}

TEST_F(CliTest, HelpVersionAndUsageErrors) {
    const CliResult help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("download PORT FILE"), std::string::npos);
    const CliResult version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 tries the start of the string alone, so a result of 0 means "begins
    // with". The version after the name is left open.
    EXPECT_EQ(version.out.rfind("pelmora-cli ", 0), 0u);

    // In order: no command, an unknown one, a missing FILE for download and for inspect, an
    // argument too many, and an unknown option ahead of a valid command.
    const std::vector<std::vector<std::string>> bad = {
        {},          {"fetch"},          {"download", "/dev/null"},
        {"inspect"}, {"ports", "extra"}, {"--frobnicate", "ports"},
    };
    for (const auto& args : bad) {
        const CliResult r = RunCli(args);
        // The first case has no arguments, so args[0] can't be used for it.
        EXPECT_EQ(r.status, 64) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
}

TEST_F(CliTest, PortThatCannotBeOpened) {
    // The file is valid, so that upload has nothing but the port to fail on.
    Write("model.dat", SimModelData(10));
    const std::string port = Path("no-such-port");
    for (const char* command : {"download", "upload"}) {
        const CliResult r = RunCli({command, "-q", port, Path("model.dat")});
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.err.rfind("com port open error! " + port + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    }
    // The failed download must leave no temporary file, and opening the port must not create one
    // under its name.
    EXPECT_EQ(Entries(), std::vector<std::string>{"model.dat"});
}

TEST_F(CliTest, CommunicationFailure) {
    // The port opens and the exchange itself goes wrong, which gives status 3 instead of the 2 for
    // a port that can't be opened.
    SimProcess sim({"--model-size", "64", "--fault", "model-size:*:bad-sum"});
    const CliResult r = RunCli({"download", "-q", sim.port(), Path("backup.dat")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.rfind("download fail!", 0), 0u) << r.err;
    EXPECT_TRUE(Entries().empty());  // a failed download leaves no file
}

TEST_F(CliTest, ModelSizeDiffersFromTheTx) {
    Write("model.dat", SimModelData(100));
    // The file matches the real model size but not the reported 50, so the refusal has to come
    // from what the TX reports.
    SimProcess sim({"--model-size", "100", "--report-size", "50"});
    const CliResult r = RunCli({"upload", "-q", sim.port(), Path("model.dat")});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "upload fail! the TX holds 50 bytes, the file has 100\n");
    for (const std::string& frame : sim.Frames()) EXPECT_NE(frame, "MODEL_WRITE");
}

// Files refused before the port is touched: the sim sees no frame at all.
TEST_F(CliTest, FileFailuresSendNothing) {
    // 65536 is the first size beyond 16 bits. Cut to 16 bits, the two sizes would become 0 and
    // 4464 and could pass for small files.
    Write("65536.dat", SimModelData(65536));
    Write("70000.dat", SimModelData(70000));

    struct Case {
        std::vector<std::string> args;
        std::string err;  // how stderr begins
    };
    SimProcess sim({"--model-size", "100"});
    // A directory can be opened for reading on Linux and fails at the first read, hence "file read
    // error!" for dir_ but "file open error!" for the missing file.
    const std::vector<Case> cases = {
        {{"upload", sim.port(), Path("65536.dat")}, "file size error!"},
        {{"upload", sim.port(), Path("70000.dat")}, "file size error!"},
        {{"upload", sim.port(), Path("missing.dat")},
         "file open error! " + Path("missing.dat") + ": No such file or directory"},
        {{"upload", sim.port(), dir_}, "file read error! " + dir_ + ": Is a directory"},
    };
    for (const Case& c : cases) {
        const CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 5) << c.args.back();
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Bytes sent just before the child ended may still be on their way; without the wait an empty
    // trace would prove little.
    usleep(200 * 1000);
    EXPECT_TRUE(sim.Trace().empty());
}

// The text with the line end after its nth line taken out, as a lost line
// end leaves it.
std::string Joined(std::string text, int line) {
    std::size_t at = 0;
    for (int i = 0; i < line; ++i) at = text.find('\n', at) + 1;
    text.erase(at - 1, 1);
    if (at >= 2 && text[at - 2] == '\r') text.erase(at - 2, 1);
    return text;
}

// Firmware files the loader refuses: update and inspect both end with status
// 5 and the same reason, and the sim sees no frame at all.
TEST_F(CliTest, RefusedFirmwareFilesSayWhy) {
    const std::string firmware = Firmware();
    std::string badSum = firmware;
    badSum[badSum.find("\nS1") + 10] ^= 1;  // a data digit of the first data record, line 2
    const std::string noEnd = firmware.substr(0, firmware.rfind("S9"));
    const std::string headless = firmware.substr(firmware.find('\n') + 1);  // S1 on line 1
    struct Case {
        const char* name;
        std::optional<std::string> text;  // the file's content; none for a file that isn't there
        std::string why;
    };
    const std::vector<Case> cases = {
        {"missing.mot", std::nullopt, "No such file or directory"},
        {"empty.mot", "", "not an S-record file"},
        {"intel.hex", ":0400000001020304F2\n:00000001FF\n", "not an S-record file"},
        {"bad.mot", badSum, "a record's checksum is wrong on line 2"},
        // Line 11 is the S2 record, cut in its data.
        {"cut.mot", noEnd.substr(0, noEnd.size() - 5), "ends inside a record on line 11"},
        {"noend.mot", noEnd, "no termination record"},
        {"header.mot", Line(Rec('0', 0, {'H'})) + Line(Rec('9', 0x8000, {})),
         "no data in the firmware window"},
        {"outside.mot", Line(Rec('1', 0x7F00, {1, 2})) + Line(Rec('9', 0x8000, {})),
         "no data in the firmware window"},
        // A data record the parse would skip, so its bytes would be missing.
        {"marked.mot", "\xEF\xBB\xBF" + headless, "line 1: a byte-order mark before the record"},
        {"joined.mot", Joined(firmware, 7), "line 7: a second record on the line"},
        {"indented.mot", "  " + headless, "line 1: other text before the record"},
    };
    SimProcess sim;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text) Write(c.name, *c.text);
        const std::string expected = "file read error! " + Path(c.name) + ": " + c.why + "\n";
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"update", sim.port(), Path(c.name)},
              std::vector<std::string>{"inspect", Path(c.name)}}) {
            const CliResult r = RunCli(args);
            EXPECT_EQ(r.status, 5) << args[0];
            EXPECT_EQ(r.err, expected) << args[0];
            EXPECT_EQ(r.out, "") << args[0];
        }
    }
    usleep(200 * 1000);
    EXPECT_TRUE(sim.Trace().empty());
}

// The save fails half way (the child's file size limit binds root too): the
// earlier backup stays as it was and no temporary file is left.
TEST_F(CliTest, FailedSaveKeepsTheEarlierBackup) {
    Write("backup.dat", std::string("earlier backup"));
    SimProcess sim({"--model-size", "4096"});
    CliSetup setup;
    // Less than the 4096 bytes to save, so the write breaks off part way. Passing the limit also
    // raises SIGXFSZ, which kills a process by default; status 5 therefore requires that the child
    // outlives it and reports the error.
    setup.fileSizeLimit = 1024;
    const CliResult r = RunCli({"download", "-q", sim.port(), Path("backup.dat")}, setup);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err.rfind("file write error! " + Path("backup.dat") + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<std::uint8_t> kept = Read(Path("backup.dat"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier backup");
    EXPECT_EQ(Entries(), std::vector<std::string>{"backup.dat"});
}

// On a terminal the transfer draws its bar on stderr, ending at the full count.
TEST_F(CliTest, ProgressBarOnATerminal) {
    PtyPeer terminal;
    SimProcess sim({"--model-size", "200"});
    CliSetup setup;
    // With stderr on the terminal, the messages are read from its other end below, not from r.err.
    setup.stderrPath = terminal.slavePath();
    const CliResult r = RunCli({"download", sim.port(), Path("backup.dat")}, setup);
    EXPECT_EQ(r.status, 0);
    const std::vector<std::uint8_t> shown = terminal.Read(4096, 500);
    const std::string text(shown.begin(), shown.end());
    EXPECT_NE(text.find("waiting for the TX"), std::string::npos) << text;
    // The carriage return takes the bar back to the start of the line, so each drawing covers the
    // one before.
    EXPECT_NE(text.find("\r["), std::string::npos) << text;
    EXPECT_NE(text.find("200/200 bytes"), std::string::npos) << text;
}

}  // namespace
