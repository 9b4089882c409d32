// The command table in protocol/commands.h: sound in itself, and the same as
// the one PROTOCOL.md shows people, so that neither can change alone.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/protocol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The path starts from a directory fixed at build time, so the working directory of the test run
// doesn't matter.
std::string ReadProtocolDoc() {
    const std::string path = std::string(PELMORA_SOURCE_DIR) + "/protocol/PROTOCOL.md";
    std::ifstream in(path);
    // ASSERT can't be used in a function that returns a value. An unreadable file gives empty
    // text, and the callers then stop at their own ASSERTs.
    EXPECT_TRUE(in) << "can't read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Strips spaces only, not tabs. For "  ab " first is 2 and the last non-space is 3, so 3 - 2 + 1 =
// 2 characters remain.
std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// One row of PROTOCOL.md's command table: | code | command | payload | answer |
struct DocRow {
    int code;
    std::string name;
    std::string payload;
    std::string answer;
};

// The rows whose first cell is a two-digit hexadecimal code, in their order.
std::vector<DocRow> DocCommandRows(const std::string& doc) {
    std::vector<DocRow> rows;
    std::istringstream lines(doc);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '|') continue;
        std::vector<std::string> cells;
        // Without dropping the leading bar the first cell would be empty. "| 01 | A | B | C |"
        // gives exactly four cells, as nothing follows the closing bar.
        std::istringstream in(line.substr(1));
        for (std::string cell; std::getline(in, cell, '|');) cells.push_back(Trim(cell));
        // The count is tested first, so cells[0] exists when it is looked at. The table's heading
        // and dash rows fall out here, and std::stoi below only sees two hexadecimal digits.
        if (cells.size() < 4 || cells[0].size() != 2 || !std::isxdigit(cells[0][0]) ||
            !std::isxdigit(cells[0][1]))
            continue;
        rows.push_back({std::stoi(cells[0], nullptr, 16), cells[1], cells[2], cells[3]});
    }
    return rows;
}

// "AA 01 FF 55" as bytes.
Bytes HexWords(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    // std::stoi throws on a word that is not hexadecimal; the caller's pattern lets only digits, A
    // to F and spaces through.
    for (std::string word; in >> word;)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
    return bytes;
}

TEST(ProtocolTable, ProtocolMdListsTheSameCommandsInTheSameOrder) {
    const std::vector<DocRow> rows = DocCommandRows(ReadProtocolDoc());
    // Must be an ASSERT: the loop uses the row's index for DEV_COMMANDS and would run past its end
    // if the document had more rows.
    ASSERT_EQ(rows.size(), std::size(DEV_COMMANDS));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DevCommandInfo& command = DEV_COMMANDS[i];
        SCOPED_TRACE(command.name);
        EXPECT_EQ(rows[i].code, command.code);
        EXPECT_EQ(rows[i].name, command.name);
        EXPECT_EQ(rows[i].answer, DevAnswerName(command.answer));
        // PROTOCOL.md writes a dash for no payload, and gives MODEL_WRITE's
        // range; the other payloads it describes in words.
        if (command.payload == 0) {
            EXPECT_EQ(rows[i].payload, "–");
        } else if (command.payload == PAYLOAD_VARIES) {
            // rfind with position 0 tests for a prefix, so the cell may go on with further words.
            EXPECT_EQ(
                rows[i].payload.rfind("0.." + std::to_string(FRAME_MAX_PAYLOAD) + " bytes", 0), 0u)
                << rows[i].payload;
        } else {
            EXPECT_NE(rows[i].payload, "–");
        }
    }
}

TEST(ProtocolTable, ProtocolMdGivesTheSameAckPayloadLimitAndChunk) {
    // Kept in a variable because match holds iterators into this string.
    const std::string doc = ReadProtocolDoc();
    std::smatch match;
    // \s+ in these patterns lets the sentence wrap onto another line in the document.
    ASSERT_TRUE(std::regex_search(doc, match, std::regex(R"(Acknowledgement:\s+`([0-9A-F ]+)`)")));
    EXPECT_EQ(HexWords(match[1]), Bytes(std::begin(DEV_ACK), std::end(DEV_ACK)));

    ASSERT_TRUE(std::regex_search(doc, match, std::regex(R"(payload\s+\(0\.\.(\d+)\s+bytes\))")));
    EXPECT_EQ(std::stoul(match[1]), FRAME_MAX_PAYLOAD);

    ASSERT_TRUE(std::regex_search(doc, match, std::regex(R"(the\s+chunk\s+\((\d+)\s+bytes)")));
    EXPECT_EQ(std::stoul(match[1]), MODEL_CHUNK);
}

TEST(ProtocolTable, CodesNamesAndFaultNamesAreEachUsedOnce) {
    std::set<int> codes;
    std::set<std::string> names, faultNames;
    for (const DevCommandInfo& command : DEV_COMMANDS) {
        // insert gives false in second when the value is already in the set, so the message names
        // the later of two duplicates.
        EXPECT_TRUE(codes.insert(command.code).second) << command.name;
        EXPECT_TRUE(names.insert(command.name).second) << command.name;
        EXPECT_TRUE(faultNames.insert(command.faultName).second) << command.name;
    }
}

// For example MODEL_WRITE must have the fault name model-write.
TEST(ProtocolTable, FaultNamesAreTheNamesInLowerCaseWithDashes) {
    for (const DevCommandInfo& command : DEV_COMMANDS) {
        std::string expected = command.name;
        for (char& c : expected)
            c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(command.faultName, expected);
    }
}

TEST(ProtocolTable, PayloadsFitAFrameAndOnlyModelWriteVaries) {
    for (const DevCommandInfo& command : DEV_COMMANDS) {
        SCOPED_TRACE(command.name);
        if (command.code == CMD_MODEL_WRITE) {
            EXPECT_EQ(command.payload, PAYLOAD_VARIES);
        } else {
            // Also rules out a negative size for the commands with a fixed payload.
            EXPECT_GE(command.payload, 0);
            EXPECT_LE(command.payload, static_cast<int>(FRAME_MAX_PAYLOAD));
        }
    }
    // The overhead is what remains in a frame without payload, such as AA 01 FF 55: start,
    // command, checksum and end.
    EXPECT_EQ(FRAME_MAX_PAYLOAD + FRAME_OVERHEAD, FRAME_MAX);
    // A data reply's chunk and a model data write's chunk fit a frame too.
    EXPECT_LE(MODEL_CHUNK, FRAME_MAX_PAYLOAD);
}

TEST(ProtocolTable, LookUpByCode) {
    for (const DevCommandInfo& command : DEV_COMMANDS) {
        // Compares addresses: the look-up must return the table's own entry, not a copy.
        EXPECT_EQ(DevFindCommand(command.code), &command) << command.name;
        EXPECT_EQ(DevFixedPayload(command.code), command.payload) << command.name;
    }
    // Mostly codes just outside the used ranges, such as 0x0A after 0x09 and 0x0F and 0x13 around
    // 0x10 to 0x12. An unknown code has no entry, and its payload size is reported as varying.
    for (int code : {0x00, 0x0A, 0x0F, 0x13, 0xAA, 0xFF}) {
        EXPECT_EQ(DevFindCommand(static_cast<std::uint8_t>(code)), nullptr) << code;
        EXPECT_EQ(DevFixedPayload(static_cast<std::uint8_t>(code)), PAYLOAD_VARIES) << code;
    }
}

// Builds the frame instead of repeating its bytes, so a change to the framing or to DEV_ACK alone
// fails here.
TEST(ProtocolTable, TheAckIsTheConnectFrame) {
    std::uint8_t frame[FRAME_MAX];
    const std::uint32_t n = DevBuildFrame(frame, CMD_CONNECT, nullptr, 0);
    EXPECT_EQ(Bytes(frame, frame + n), Bytes(std::begin(DEV_ACK), std::end(DEV_ACK)));
    EXPECT_EQ(DevCheckAck(frame), DEV_OK);
}

}  // namespace
