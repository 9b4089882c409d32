// The stand-in TX, driven over its pseudo-terminal: its answers, what it
// stores and saves, the faults it injects and its trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "sim/model_data.h"
#include "support/link_reason.h"
#include "support/pty_peer.h"
#include "support/sim_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The buffer starts at payload plus overhead and is then cut to the length DevBuildFrame returns,
// so no spare bytes follow the frame. CONNECT without a payload gives AA 01 FF 55.
Bytes Frame(std::uint8_t cmd, const Bytes& payload = {}) {
    Bytes frame(payload.size() + FRAME_OVERHEAD);
    frame.resize(DevBuildFrame(frame.data(), cmd, payload.data(),
                               static_cast<std::uint32_t>(payload.size())));
    return frame;
}

// Two digits make one byte: "AA01" gives AA and 01. An odd last digit is dropped, and an empty
// string gives no bytes, which the fault table uses for "no answer".
Bytes Unhex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A file that can't be opened reads as "", the same as an empty one.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// mkstemp picks the unique part and creates a file under that name. It is removed at once, because
// the returned path, with its suffix, is a different one. Nothing exists there until a test or the
// sim writes it, and the tests unlink it at their end.
std::string TempPath(const char* suffix) {
    char name[] = "/tmp/pelmora-sim-test-XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    unlink(name);
    return std::string(name) + suffix;
}

// A bare client on the sim's port, for exact bytes and short waits.
class Client {
public:
    explicit Client(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        termios tio{};
        if (fd_ < 0 || tcgetattr(fd_, &tio) != 0) {
            ADD_FAILURE() << "can't open " << path;
            return;
        }
        // Raw mode stops the terminal layer from echoing, holding input back until a newline, or
        // translating bytes such as 0x0D, any of which would spoil a comparison of exact bytes.
        cfmakeraw(&tio);
        tcsetattr(fd_, TCSANOW, &tio);
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    // A failed ASSERT_EQ returns from Send alone: the calling test is marked as failed but runs
    // on.
    void Send(const Bytes& bytes) {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // What arrives within timeoutMs, stopping once `want` bytes are in; sets
    // *hungUp when the line closed.
    Bytes Read(std::size_t want, int timeoutMs, bool* hungUp = nullptr) {
        Bytes got;
        // The limit covers the whole call, not the gap between two bytes, so the time left is
        // worked out again before each poll.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < want) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
            std::uint8_t buffer[256];
            // Capped at what is still wanted, so surplus bytes stay in the line for the next Read.
            // Exchange depends on this to notice them.
            const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, want - got.size()));
            // poll reported the line ready but no byte came, so the other end is closed. A timeout
            // leaves the loop earlier, with *hungUp as the caller set it.
            if (n <= 0) {
                if (hungUp) *hungUp = true;
                break;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
    // Sends the frame and reads the answer, plus whatever follows it within
    // a moment: an answer of `want` bytes must not have more behind it.
    Bytes Exchange(const Bytes& frame, std::size_t want) {
        // Leftovers of an earlier exchange would be taken for the start of this answer.
        tcflush(fd_, TCIOFLUSH);
        Send(frame);
        Bytes got = want ? Read(want, 2000) : Bytes{};
        // With want at 4, a fifth byte within 100 ms makes the result five long, and the caller's
        // comparison fails. With want at 0 this is the whole check: nothing may come for 300 ms.
        const Bytes more = Read(1, want ? 100 : 300);
        got.insert(got.end(), more.begin(), more.end());
        return got;
    }

private:
    int fd_;
};

// The whole data reply of one chunk through the protocol's readers; the
// status of the first call that fails.
int ReadChunk(COMPORT* port, std::uint16_t n, Bytes* out) {
    // The caller's n must not exceed MODEL_CHUNK, the room there is here.
    std::uint8_t data[MODEL_CHUNK];
    int status = DevModelRead(port);
    if (status == DEV_OK) status = DevReplyStart(port);
    if (status == DEV_OK) status = DevReplyData(port, data, n);
    if (status != DEV_OK) return status;
    // DevChecksum gives the byte that brings the sum to zero, while DevReplyEnd is handed the
    // plain sum, hence the minus. For the single byte 0x23 the checksum is 0xDD, and negated it is
    // 0x23 again.
    status = DevReplyEnd(port, static_cast<std::uint8_t>(-DevChecksum(data, n)));
    // The data are handed over even when the reply's end was bad; a failure before that leaves
    // *out as it was.
    out->insert(out->end(), data, data + n);
    return status;
}

// The port is kept in the fixture so that TearDown closes it even when an ASSERT leaves the test
// early. The SimProcess, a local of the test body, is already destroyed by then. A test that
// closes the port itself must set port_ to null, or it would be closed twice.
class SimLink : public ::testing::Test {
protected:
    COMPORT* Open(SimProcess& sim, std::uint32_t rate = 57600) {
        port_ = ComOpen(sim.port().c_str(), rate, 8, COM_ONESTOPBIT, COM_NOPARITY);
        // This failure doesn't end the test, so callers check for null before they use the port.
        EXPECT_NE(port_, nullptr) << LinkReason(sim.port());
        return port_;
    }
    void TearDown() override {
        if (port_) ComClose(port_);
    }
    COMPORT* port_ = nullptr;
};

TEST_F(SimLink, ConnectIsAcknowledgedAndTraced) {
    SimProcess sim;
    COMPORT* port = Open(sim);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(DevConnect(port), DEV_OK);
    EXPECT_EQ(sim.Trace(), std::vector<std::string>{"CONNECT AA01FF55"});
}

// 35 bytes are 16 + 16 + 3. A read request carries no length, so the reader has to know that the
// last reply is the short one.
TEST_F(SimLink, DownloadComesInChunksOfSixteen) {
    SimProcess sim({"--model-size", "35"});
    COMPORT* port = Open(sim);
    ASSERT_NE(port, nullptr);
    std::uint16_t size = 0;
    ASSERT_EQ(DevModelSize(port, &size), DEV_OK);
    EXPECT_EQ(size, 35);
    Bytes data;
    for (std::uint16_t n : {16, 16, 3})
        ASSERT_EQ(ReadChunk(port, n, &data), DEV_OK) << "chunk of " << n;
    for (std::size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], SimModelByte(i)) << "byte " << i;
    EXPECT_EQ(sim.Frames(),
              (std::vector<std::string>{"MODEL_SIZE", "MODEL_READ", "MODEL_READ", "MODEL_READ"}));
}

TEST_F(SimLink, ReportedSizeBeyondTheFileReadsAsZeros) {
    const std::string file = TempPath(".dat");
    // The temporary stream closes at the end of this statement, so the five bytes are in the file
    // before the sim starts.
    std::ofstream(file, std::ios::binary) << "\x01\x02\x03\x04\x05";
    SimProcess sim({"--model-file", file, "--report-size", "20"});
    COMPORT* port = Open(sim);
    ASSERT_NE(port, nullptr);
    std::uint16_t size = 0;
    ASSERT_EQ(DevModelSize(port, &size), DEV_OK);
    EXPECT_EQ(size, 20);
    Bytes data;
    ASSERT_EQ(ReadChunk(port, 16, &data), DEV_OK);
    ASSERT_EQ(ReadChunk(port, 4, &data), DEV_OK);
    // Bytes 0 to 4 come from the file and 5 to 19 are zeros, so the first chunk holds some of both
    // and the second is zeros throughout.
    Bytes expected(20, 0);
    for (int i = 0; i < 5; ++i) expected[i] = std::uint8_t(i + 1);
    EXPECT_EQ(data, expected);
    unlink(file.c_str());
}

TEST_F(SimLink, UploadReplacesTheDataAndIsSaved) {
    const std::string saved = TempPath(".dat");
    SimProcess sim({"--model-size", "20", "--save-upload", saved});
    COMPORT* port = Open(sim);
    ASSERT_NE(port, nullptr);
    Bytes upload(20);
    // The values begin AA, A7, B0 and all twenty differ, so a swapped, repeated or shifted byte
    // shows up.
    for (std::size_t i = 0; i < upload.size(); ++i) upload[i] = std::uint8_t(0xAA ^ (i * 13));
    std::uint16_t size = 0;
    ASSERT_EQ(DevModelSize(port, &size), DEV_OK);
    ASSERT_EQ(size, 20);
    ASSERT_EQ(DevModelWrite(port, upload.data(), 16), DEV_OK);
    ASSERT_EQ(DevModelWrite(port, upload.data() + 16, 4), DEV_OK);
    // The file is read right after the last acknowledgement, without a wait, so the sim has to
    // save before it acknowledges.
    EXPECT_EQ(ReadAll(saved), std::string(upload.begin(), upload.end()));

    // What was uploaded is what the TX now holds.
    ASSERT_EQ(DevModelSize(port, &size), DEV_OK);
    Bytes back;
    ASSERT_EQ(ReadChunk(port, 16, &back), DEV_OK);
    ASSERT_EQ(ReadChunk(port, 4, &back), DEV_OK);
    EXPECT_EQ(back, upload);
    unlink(saved.c_str());
}

// What the TX took in is reported only when asked for: a sim in the
// background of a terminal would otherwise write into the foreground's
// progress line. With a rate, --verbose also tells how the pacing kept time,
// and --pacing-report writes the same as numbers.
TEST_F(SimLink, ReportsOnlyWhenAskedFor) {
    struct Case {
        std::vector<std::string> args;
        std::string report;  // what stderr starts with
        std::string pacing;  // what follows it
    };
    const std::string upload = "pelmora-sim: upload of 4 bytes complete\n";
    // The last case has a rate but no --verbose: stderr must stay empty although the pacing
    // numbers are written to their file.
    for (const Case& c : {Case{{}, "", ""}, Case{{"--verbose"}, upload, ""},
                          Case{{"-v", "--baud", "57600"}, upload, "pelmora-sim: paced 2 answers; "},
                          Case{{"--baud", "57600"}, "", ""}}) {
        const std::string err = TempPath(".err"), numbers = TempPath(".txt");
        // Creates the file empty, so there is one to read even when the sim says nothing.
        std::ofstream{err};
        std::vector<std::string> args = {"--model-size", "4", "--pacing-report", numbers};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SimProcess sim(args, err);
        COMPORT* port = Open(sim);
        ASSERT_NE(port, nullptr);
        std::uint16_t size = 0;
        const Bytes data = {1, 2, 3, 4};
        ASSERT_EQ(DevModelSize(port, &size), DEV_OK);
        ASSERT_EQ(DevModelWrite(port, data.data(), 4), DEV_OK);
        // The next round opens a port of its own, so this one is closed here, and the null keeps
        // TearDown from closing it again.
        ComClose(port);
        port_ = nullptr;
        // The sim has ended before its files are read, so what it writes on its way out is
        // included.
        EXPECT_EQ(sim.Stop(), 0);
        const std::string said = ReadAll(err);
        EXPECT_EQ(said.substr(0, c.report.size()), c.report) << said;
        EXPECT_EQ(said.substr(c.report.size(), c.pacing.size()), c.pacing) << said;
        // Without pacing, nothing may follow the report. With it, just the fixed beginning is
        // compared, since the measured times differ from run to run.
        if (c.pacing.empty()) {
            EXPECT_EQ(said, c.report);
        }
        const bool paced = std::find(c.args.begin(), c.args.end(), "--baud") != c.args.end();
        const std::string written = ReadAll(numbers);
        if (paced) {
            // The two answers are the size reply and the acknowledgement of the write. rfind from
            // position 0 tests for a prefix.
            EXPECT_EQ(written.rfind("answers 2 late_ns ", 0), 0u) << written;
        } else {
            EXPECT_EQ(written, "") << "only a paced sim reports its pacing";
        }
        unlink(err.c_str());
        unlink(numbers.c_str());
    }
}

// The three blocks every update test sends: the first and last of the image
// and the one holding the update header.
struct Block {
    std::uint32_t address;
    Bytes data;
};

std::vector<Block> UpdateBlocks() {
    std::vector<Block> blocks;
    for (std::uint32_t address : {0x8000u, 0x8800u, 0x7FF80u}) {
        Bytes data(128);
        // The pattern starts at the low byte of the block's number: 00 for 0x8000 (0x100), 10 for
        // 0x8800 (0x110) and FF for 0x7FF80 (0xFFF), which then wraps to 00. Data stored at
        // another block's address are thus noticed.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(address / 128 + i);
        blocks.push_back({address, data});
    }
    return blocks;
}

// An S-record file whose every record's checksum is right, decoded into
// address -> byte; false at the first broken record.
bool DecodeSrec(const std::string& text, std::vector<std::pair<std::uint32_t, std::uint8_t>>* bytes,
                std::string* types) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 4 || line[0] != 'S') return false;
        const Bytes body = Unhex(line.substr(2));
        // The first byte counts what comes after it: address, data and checksum. A record with 32
        // data bytes says 3 + 32 + 1 = 36, and its body is 37 bytes long.
        if (body.empty() || body[0] + 1u != body.size()) return false;
        // The checksum is the complement of the other bytes' sum, so with it included a sound
        // record adds up to 0xFF.
        std::uint8_t sum = 0;
        for (std::uint8_t b : body) sum = std::uint8_t(sum + b);
        if (sum != 0xFF) return false;
        *types += line[1];
        // S2 records have a three-byte address, so data start at index 4, and the last byte, the
        // checksum, is left out. Records of other types are checked and listed in *types but add
        // no bytes.
        if (line[1] == '2') {
            const std::uint32_t address = body[1] << 16 | body[2] << 8 | body[3];
            for (std::size_t i = 4; i + 1 < body.size(); ++i)
                bytes->push_back({address + std::uint32_t(i - 4), body[i]});
        }
    }
    return true;
}

// The parameter is the suffix of the saved file. The sim is told the format in no other way.
class SimUpdate : public SimLink, public ::testing::WithParamInterface<const char*> {};

TEST_P(SimUpdate, RecordsTheUpdateAndSavesTheImage) {
    const std::string saved = TempPath(GetParam());
    SimProcess sim({"--save-image", saved});
    COMPORT* port = Open(sim, 375000);
    ASSERT_NE(port, nullptr);
    const std::vector<Block> blocks = UpdateBlocks();
    ASSERT_EQ(DevConnect(port), DEV_OK);
    ASSERT_EQ(DevUpdateHeader(port, blocks[1].data.data()), DEV_OK);
    ASSERT_EQ(DevUpdateSize(port, 3 * 128), DEV_OK);
    ASSERT_EQ(DevUpdateStepA(port), DEV_OK);
    ASSERT_EQ(DevUpdateBlocks(port), DEV_OK);
    ASSERT_EQ(DevUpdateStepB(port), DEV_OK);
    ASSERT_EQ(DevUpdateStepC(port), DEV_OK);
    for (const Block& b : blocks) ASSERT_EQ(DevUpdateWrite(port, b.address, b.data.data()), DEV_OK);
    ASSERT_EQ(DevUpdateEnd(port), DEV_OK);

    const std::vector<std::string> frames = sim.Frames();
    // DevUpdateBlocks is a single call here, but the sim sees eight frames from it.
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "UPDATE_BLOCK"), 8);
    EXPECT_EQ(frames.back(), "UPDATE_END");
    // Third in the trace, after the connect and the header. 3 * 128 = 384 goes out as 00 01 80,
    // high byte first; 03 + 01 + 80 is 84, so the checksum is 7C.
    EXPECT_EQ(sim.Trace()[2], "UPDATE_SIZE AA030001807C55");

    // Covers 0x8000 up to 0x7FFFF, the end of the last block. What no block wrote must be 0xFF.
    Bytes expected(0x78000, 0xFF);
    for (const Block& b : blocks)
        std::copy(b.data.begin(), b.data.end(), expected.begin() + (b.address - 0x8000));
    const std::string text = ReadAll(saved);
    if (std::string(GetParam()) == ".bin") {
        EXPECT_TRUE(Bytes(text.begin(), text.end()) == expected);
    } else {
        std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
        std::string types;
        ASSERT_TRUE(DecodeSrec(text, &bytes, &types)) << text;
        EXPECT_EQ(types, "0" + std::string(12, '2') + "8");  // 3 blocks of 128 in records of 32
        // The records hold just the blocks written, so they are laid over an image of 0xFF before
        // the comparison. at() throws for an address beyond the image, and one below 0x8000 wraps
        // to a huge index and throws too.
        Bytes image(0x78000, 0xFF);
        for (auto [address, value] : bytes) image.at(address - 0x8000) = value;
        EXPECT_TRUE(image == expected);
    }
    unlink(saved.c_str());
}

INSTANTIATE_TEST_SUITE_P(Formats, SimUpdate, ::testing::Values(".bin", ".mot"));

// One row per fault kind: the frames sent in turn, the bytes each answer
// holds ("" for none), and the last trace line.
struct FaultCase {
    // Becomes part of the test's name, so it is limited to letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<Bytes, std::string>> exchanges;
    // Ends in " !" and the fault's kind when the last frame was faulted, and is the bare frame
    // when it wasn't.
    std::string lastTrace;
};

// gtest finds this through the argument's type, so it has to stay in the same namespace as
// FaultCase.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Requests without a payload are four bytes: AA, command, checksum, 55. Command and checksum add
// up to 0x100, as in 01 + FF for CONNECT and 11 + EF for MODEL_READ.
const Bytes kConnect = Frame(CMD_CONNECT);
const Bytes kSize = Frame(CMD_MODEL_SIZE);
const Bytes kRead = Frame(CMD_MODEL_READ);

// The checksum covers the 16 data bytes and not the AA before them. The whole reply is 1 + 16 + 1
// + 1 = 19 bytes.
std::string FirstChunkHex() {
    Bytes data;
    for (int i = 0; i < 16; ++i) data.push_back(SimModelByte(i));
    char sum[3];
    std::snprintf(sum, sizeof sum, "%02X", DevChecksum(data.data(), 16));
    std::string hex = "AA";
    for (std::uint8_t b : data) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    return hex + sum + "55";
}

class SimFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimFault, AnswersAsAsked) {
    const FaultCase& c = GetParam();
    // 35 is 0x23, which is why the size replies in the table read AA 00 23 DD 55.
    std::vector<std::string> args = {"--model-size", "35"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SimProcess sim(args);
    Client client(sim.port());
    for (std::size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes want = Unhex(c.exchanges[i].second);
        EXPECT_EQ(client.Exchange(c.exchanges[i].first, want.size()), want) << "exchange " << i;
    }
    EXPECT_EQ(sim.Trace().back(), c.lastTrace);
}

const Bytes kBlock9 = Frame(CMD_UPDATE_BLOCK, {9});
const Bytes kBlock10 = Frame(CMD_UPDATE_BLOCK, {10});

// A fault reads command:which:kind, where 1 is the first such frame, 2+ the second and later ones,
// and * each of them; @10 narrows it to block 10. Bad-ack turns the closing 55 into 54, and
// bad-sum lowers DD to DC, but on an acknowledgement it acts like bad-ack. Bad-start puts A5
// before the reply, and noise=2 puts 00 FF there. After a silent read, the next one must still
// bring the first chunk.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimFault,
    ::testing::Values(FaultCase{"Silent",
                                {"--fault", "connect:1:silent"},
                                {{kConnect, ""}, {kConnect, "AA01FF55"}},
                                "CONNECT AA01FF55"},
                      FaultCase{
                          "BadAckFromTheSecondOn",
                          {"--fault", "connect:2+:bad-ack"},
                          {{kConnect, "AA01FF55"}, {kConnect, "AA01FF54"}, {kConnect, "AA01FF54"}},
                          "CONNECT AA01FF55 !bad-ack"},
                      FaultCase{"BadSumOnSizeReply",
                                {"--fault", "model-size:*:bad-sum"},
                                {{kSize, "AA0023DC55"}},
                                "MODEL_SIZE AA10F055 !bad-sum"},
                      FaultCase{"BadSumOnAckIsBadAck",
                                {"--fault", "any:*:bad-sum"},
                                {{kConnect, "AA01FF54"}},
                                "CONNECT AA01FF55 !bad-sum"},
                      FaultCase{"BadStart",
                                {"--fault", "model-read:1:bad-start"},
                                {{kSize, "AA0023DD55"}, {kRead, "A5" + FirstChunkHex()}},
                                "MODEL_READ AA11EF55 !bad-start"},
                      FaultCase{"Noise",
                                {"--fault", "connect:1:noise=2"},
                                {{kConnect, "00FFAA01FF55"}},
                                "CONNECT AA01FF55 !noise"},
                      FaultCase{"OnlyTheChosenBlock",
                                {"--fault", "update-block@10:*:bad-ack"},
                                {{kBlock9, "AA01FF55"}, {kBlock10, "AA01FF54"}},
                                "UPDATE_BLOCK AA050AF155 !bad-ack"},
                      FaultCase{"FaultedReadDoesNotMoveOn",
                                {"--fault", "model-read:1:silent"},
                                {{kSize, "AA0023DD55"}, {kRead, ""}, {kRead, FirstChunkHex()}},
                                "MODEL_READ AA11EF55"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(SimFaults, PauseHoldsTheRestOfTheAnswer) {
    SimProcess sim({"--fault", "connect:1:pause=400"});
    Client client(sim.port());
    client.Send(kConnect);
    EXPECT_EQ(client.Read(1, 1000), Bytes{0xAA});
    // The clock starts once the first byte has been read, a little after the pause began, so 300
    // ms are asked for out of 400.
    const auto start = Clock::now();
    EXPECT_EQ(client.Read(3, 2000), (Bytes{0x01, 0xFF, 0x55}));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(sim.Trace().back(), "CONNECT AA01FF55 !pause");
}

TEST(SimFaults, HangUpClosesTheLineAndEnds) {
    // Both ways of asking must look the same from outside: the first connect is answered, the
    // second closes the line without an answer and is traced as a hangup.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--fault", "connect:2:hangup"},
          std::vector<std::string>{"--hangup-after", "2"}}) {
        SimProcess sim(args);
        Client client(sim.port());
        EXPECT_EQ(client.Exchange(kConnect, 4), Unhex("AA01FF55"));
        bool hungUp = false;
        client.Send(kConnect);
        // An empty result alone could be a timeout; hungUp tells the two apart.
        EXPECT_EQ(client.Read(1, 2000, &hungUp), Bytes{});
        EXPECT_TRUE(hungUp) << args[0];
        EXPECT_EQ(sim.Stop(), 0);
        EXPECT_EQ(sim.Trace().back(), "CONNECT AA01FF55 !hangup");
    }
}

// A pseudo-terminal passes bytes on at once and the client sets no speed, so the delay comes from
// the sim alone. A byte takes ten bits on the line: 4 * 10 / 1200 s is 33.3 ms.
TEST(SimLine, BaudRatePacesTheAnswer) {
    // At 1200 bit/s the 4-byte request takes 33 ms and the 19-byte reply 158 ms.
    SimProcess sim({"--baud", "1200"});
    Client client(sim.port());
    const auto start = Clock::now();
    EXPECT_EQ(client.Exchange(kRead, 19), Unhex(FirstChunkHex()));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(180));
    // Each byte counts as arrived when its stop bit has: the reply's last
    // byte is due 33.3 + 158.3 ms after the request started, never sooner.
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(191600));
}

TEST(SimLine, ServesAnExistingPort) {
    // Declared before the sim and so destroyed after it: the port exists for as long as the sim
    // serves it.
    PtyPeer peer;
    SimProcess sim({"--port", peer.slavePath()});
    EXPECT_EQ(sim.port(), peer.slavePath());
    peer.Write(kConnect);
    EXPECT_EQ(peer.Read(4, 2000), Unhex("AA01FF55"));
}

TEST(SimFraming, JunkIsTracedAndTheSimKeepsAnswering) {
    SimProcess sim;
    Client client(sim.port());
    // Bytes before a head, a bad checksum, a frame cut short, then good ones.
    client.Send({0x01, 0x02});
    // Waiting for the trace line before sending more keeps the pieces apart; otherwise the next
    // bytes could join this stretch of junk.
    ASSERT_TRUE(sim.WaitTrace([](auto& t) { return t.size() == 1; }, 2000));
    client.Send(Unhex("AA01FE55"));
    ASSERT_TRUE(sim.WaitTrace([](auto& t) { return t.size() == 2; }, 2000));
    // The start of a MODEL_SIZE frame whose rest doesn't come: the sim has to give up on it by
    // itself.
    client.Send(Unhex("AA10"));
    ASSERT_TRUE(sim.WaitTrace([](auto& t) { return t.size() == 3; }, 2000));
    // The stray 77 gets a junk line of its own, and the frame right behind it is still answered.
    EXPECT_EQ(client.Exchange(Unhex("77AA01FF55"), 4), Unhex("AA01FF55"));
    // A model data write with no upload under way is found by its checksum.
    EXPECT_EQ(client.Exchange(Frame(CMD_MODEL_WRITE, {1, 2, 3}), 4), Unhex("AA01FF55"));
    EXPECT_EQ(sim.Trace(),
              (std::vector<std::string>{"JUNK 0102", "JUNK AA01FE55", "JUNK AA10", "JUNK 77",
                                        "CONNECT AA01FF55", "MODEL_WRITE AA12010203E855"}));
}

// Every command of the protocol's table, each under a fault asked for by its
// fault name: the sim must frame it at the table's payload length, name it in
// the trace as the table does, and apply only the fault named for it. Each
// command gets noise of its own length, so a fault name that selected another
// command's frames shows up as the wrong count of noise bytes.
TEST(SimCommands, EachTabledCommandIsFramedNamedAndFaultedByItsNames) {
    std::vector<std::string> args = {"--model-size", "0"};
    const std::size_t count = std::size(DEV_COMMANDS);
    // The faults are all set up before the sim starts, each for the first frame of its command:
    // the first command gets one byte of noise, the second two, and so on.
    for (std::size_t i = 0; i < count; ++i) {
        args.push_back("--fault");
        args.push_back(std::string(DEV_COMMANDS[i].faultName) +
                       ":1:noise=" + std::to_string(i + 1));
    }
    SimProcess sim(args);
    Client client(sim.port());
    for (std::size_t i = 0; i < count; ++i) {
        const DevCommandInfo& command = DEV_COMMANDS[i];
        SCOPED_TRACE(command.name);
        // A command without a fixed length gets three bytes, as an arbitrary choice; the others
        // get exactly what the table says.
        const std::size_t payloadLength = command.payload == PAYLOAD_VARIES ? 3 : command.payload;
        Bytes payload(payloadLength);
        for (std::size_t b = 0; b < payload.size(); ++b) payload[b] = std::uint8_t(b * 5 + i);
        const Bytes frame = Frame(command.code, payload);
        // With no model data held, the size reply says 0 and a data reply is empty.
        Bytes normal;
        // The expected answer follows from the table's answer kind. In the empty replies the
        // checksum is 00, as there is nothing to add up.
        switch (command.answer) {
            case ANSWER_ACK:
                normal.assign(std::begin(DEV_ACK), std::end(DEV_ACK));
                break;
            case ANSWER_SIZE_REPLY:
                normal = {0xAA, 0x00, 0x00, 0x00, 0x55};
                break;
            case ANSWER_DATA_REPLY:
                normal = {0xAA, 0x00, 0x55};
                break;
        }
        const Bytes answer = client.Exchange(frame, i + 1 + normal.size());
        // Has to stop the test: the next line steps i + 1 bytes into the answer, which a shorter
        // one doesn't have.
        ASSERT_EQ(answer.size(), i + 1 + normal.size());
        EXPECT_EQ(Bytes(answer.begin() + static_cast<std::ptrdiff_t>(i + 1), answer.end()), normal);

        std::string hex;
        for (std::uint8_t b : frame) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", b);
            hex += two;
        }
        EXPECT_EQ(sim.Trace().back(), std::string(command.name) + " " + hex + " !noise");
    }
    // One line for each command, so no frame was split or partly taken for junk.
    EXPECT_EQ(sim.Trace().size(), count);
}

}  // namespace
