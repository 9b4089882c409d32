/*
 * Turns the sim's command line into a SimOptions and supplies the help text. ParseOptions walks
 * the arguments once from left to right, stores each value as it is read, and returns at the first
 * error or at a request for help or the version. The one conflict between options is checked after
 * the walk, when both values are known. The help is a template whose marks BuildHelp fills in on
 * first use, so the size limit it quotes comes from the same constant the checks use.
 */
#include "sim/options.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "protocol/commands.h"
#include "sim/number.h"

namespace {

// The help's generated paragraph fills its lines up to this many columns.
constexpr std::size_t kHelpColumns = 79;

// The words of `text` filled into lines that start with `first` (the first
// line) or `indent` (the others), each ending in a line break.
std::string Fill(const std::string& text, const std::string& first, const std::string& indent) {
    // Extraction splits at any whitespace, so line breaks and runs of spaces in the text don't
    // survive the filling. A text without words still gives one line, holding just the first
    // prefix.
    std::istringstream words(text);
    std::string out;
    std::string line = first;
    bool bare = true;  // no word on the line yet
    for (std::string word; words >> word;) {
        // The 1 is the space before the word, and the prefix counts towards the width: a line of
        // 70 columns takes a word of 8 (70 + 1 + 8 = 79), while one of 9 moves to the next line.
        // The test is skipped on a bare line, so a word too long for any line stands there whole
        // and overflows instead of producing empty lines.
        if (!bare && line.size() + 1 + word.size() > kHelpColumns) {
            out += line + '\n';
            line = indent;
            bare = true;
        }
        if (!bare) line += ' ';
        line += word;
        bare = false;
    }
    return out + line + '\n';
}

// Replaces each occurrence in place. The search resumes behind the inserted text, so a replacement
// that contains the mark isn't expanded again. The mark must not be empty: it would match at every
// position and the text would grow without end.
void ReplaceAll(std::string* text, const std::string& mark, const std::string& with) {
    for (std::size_t at = text->find(mark); at != std::string::npos;
         at = text->find(mark, at + with.size()))
        text->replace(at, mark.size(), with);
}

// The help with its marks filled in: {MAX}, the most model data a TX holds,
// and a line {CMD}, the paragraph on the commands --fault takes.
std::string BuildHelp(std::string text) {
    ReplaceAll(&text, "{MAX}", std::to_string(MODEL_MAX_SIZE));
    const std::string commands =
        FaultCommandList() +
        "; update-block@10 picks a block number, update-write@0x8800 an address";
    // The mark takes in its line break because Fill's result already ends in one; without it a
    // blank line would follow the paragraph. Both prefixes are 10 columns wide, which lines up the
    // continuation lines and leaves 69 columns for words.
    ReplaceAll(&text, "{CMD}\n", Fill(commands, "    CMD   ", "          "));
    return text;
}

}  // namespace

// On Error, *o keeps what the arguments before the bad one set, so it is of use only after Run.
// When a single-valued option is repeated, the last one counts.
ParseResult ParseOptions(int argc, char** argv, SimOptions* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Only the first '=' splits, so a value may hold more of them:
        // "--fault=model-read:2:noise=5" gives "--fault" and "model-read:2:noise=5". Short options
        // aren't split, so "-v=1" ends up as an unknown option.
        if (const std::size_t eq = arg.find('=');
            arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        // Fetches the option's value from "--opt=VALUE" or the next argument.
        auto take = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            // Moves the loop's own index on, so the value isn't read as an option afterwards. It
            // is taken whatever it looks like, even with leading dashes. Call take at most once
            // per option, since a second call would swallow another argument.
            value = argv[++i];
            return true;
        };
        auto fail = [&](const std::string& why) {
            *error = why;
            return ParseResult::Error;
        };
        auto number = [&](std::uint32_t max, std::uint32_t* out) {
            return take() && ParseNumber(value, max, out);
        };

        // Returns at once, so later arguments go unchecked, but an error in an earlier one has
        // already won.
        if (arg == "--help" || arg == "-h") return ParseResult::Help;
        if (arg == "--version") return ParseResult::Version;
        if (arg == "--no-register") {
            o->registerPort = false;
        } else if (arg == "--verbose" || arg == "-v") {
            o->verbose = true;
        } else if (arg == "--port" || arg == "--link" || arg == "--model-file" ||
                   arg == "--trace" || arg == "--save-upload" || arg == "--save-image" ||
                   arg == "--pacing-report") {
            // An empty path, as in "--port=", is refused because the sim reads an empty string in
            // these fields as an option that wasn't given. A new path option needs both a place in
            // the condition above and an assignment below; with the condition alone it would be
            // accepted and dropped.
            if (!take() || value.empty()) return fail(arg + " needs a path");
            if (arg == "--port") o->port = value;
            if (arg == "--link") o->link = value;
            if (arg == "--model-file") o->modelFile = value;
            if (arg == "--trace") o->trace = value;
            if (arg == "--save-upload") o->saveUpload = value;
            if (arg == "--save-image") o->saveImage = value;
            if (arg == "--pacing-report") o->pacingReport = value;
        } else if (arg == "--baud") {
            // Zero is refused because a rate of 0 stands for no pacing elsewhere.
            if (!number(20000000, &o->baud) || o->baud == 0)
                return fail("--baud needs a rate in bit/s, such as 57600");
        } else if (arg == "--model-size") {
            if (!number(MODEL_MAX_SIZE, &o->modelSize))
                return fail("--model-size needs a number from 0 to " +
                            std::to_string(MODEL_MAX_SIZE));
            // Remembers that the option was given, which the number can't tell; the check after
            // the loop needs it.
            o->hasModelSize = true;
        } else if (arg == "--report-size") {
            if (!number(MODEL_MAX_SIZE, &o->reportSize))
                return fail("--report-size needs a number from 0 to " +
                            std::to_string(MODEL_MAX_SIZE));
            // 0 is a valid size to report, so a flag tells it from no option at all; main passes
            // the device -1 when it is unset.
            o->hasReportSize = true;
        } else if (arg == "--hangup-after") {
            // Frames are counted from 1, so 0 would name none of them.
            if (!number(0xFFFFFFFF, &o->hangupAfter) || o->hangupAfter == 0)
                return fail("--hangup-after needs a frame count of 1 or more");
        } else if (arg == "--flip-upload-byte") {
            // Bytes are numbered from 0, so the last valid number is one below the size limit.
            if (!number(MODEL_MAX_SIZE - 1, &o->flipUploadByte))
                return fail("--flip-upload-byte needs a byte number from 0 to " +
                            std::to_string(MODEL_MAX_SIZE - 1));
            o->hasFlipUploadByte = true;
        } else if (arg == "--fault") {
            FaultRule fault;
            if (!take() || !ParseFault(value, &fault))
                return fail(
                    "--fault needs CMD[@ARG]:WHEN:KIND[=VALUE], such as model-read:2:bad-sum");
            // Rules are kept in the order given, which matters because the first one that selects
            // a frame applies.
            o->faults.push_back(fault);
        } else {
            return fail("unknown option " + arg);
        }
    }
    // Checked after the loop so that the order of the two options makes no difference. The comma
    // expression sets the message and then yields Error.
    if (o->hasModelSize && !o->modelFile.empty())
        return (*error = "give --model-size or --model-file, not both", ParseResult::Error);
    return ParseResult::Run;
}

const char* HelpText() {
    // Built on the first call and kept until the program ends, so the returned pointer stays valid
    // and the caller must not free it. In the raw string, a closing parenthesis followed directly
    // by a double quote would end the text early, and the {CMD} mark must be followed at once by
    // its line break or it won't be found.
    static const std::string text = BuildHelp(R"(Usage: pelmora-sim [OPTION]...
A stand-in transmitter (TX) for pelmora: it answers on a serial line exactly as
a TX does, so backups, restores and firmware updates can be tried, and TX
firmware compared, without any hardware.

By default it opens a new pseudo-terminal and prints its path (such as
/dev/pts/7) as the first line of its output. Point pelmora at that path, or pick
the port named sim1 from pelmora's port list (sim2, sim3, ... while others run;
`pelmora-cli ports -v` shows each one's pid): while it runs, the sim registers
a link to its pseudo-terminal in $XDG_RUNTIME_DIR/pelmora/ports/
(/tmp/pelmora-<uid>/ports/ without XDG_RUNTIME_DIR). Stop it with Ctrl+C.

  pelmora-sim                       serve 256 bytes of generated model data
  pelmora-sim --trace -             ... and show every frame received

Line:
  --port PATH          serve an existing serial device (raw 8N1) instead of a
                       pseudo-terminal; nothing is registered then
                         --port /dev/ttyUSB1 --baud 57600
  --baud RATE          pace the line at RATE bit/s (10 bits a byte): each byte
                       of an answer leaves when it would have arrived, counted
                       from the start of its frame; on --port, the device's
                       rate (default 57600)
                         --baud 375000
  --pacing-report FILE with --baud, write to FILE on exit how late the paced
                       answers left: "answers N late_ns TOTAL max_late_ns MAX"
  --no-register        don't list the pseudo-terminal in pelmora's port list
  --link PATH          also make a symlink PATH to the pseudo-terminal
                         --link /tmp/tx

Model data:
  --model-size N       hold N bytes (0 to {MAX}, default 256), byte i being
                       (i * 7 + 3) & 0xFF
                         --model-size 35
  --model-file FILE    hold the bytes of FILE (at most {MAX})
                         --model-file backup.dat
  --report-size N      report N bytes in the size reply whatever is held; data
                       past the real data read as zeros
                         --report-size 100
  --save-upload FILE   write the model data to FILE when an upload completes
                         --save-upload uploaded.dat
  --flip-upload-byte N keep byte N of an upload inverted, as a TX whose memory
                       failed would, so that reading it back differs
                         --flip-upload-byte 10

Firmware update:
  --save-image FILE    on the update's end command, write the received image
                       to FILE: raw bytes for addresses 0x8000 to 0x7FFFF (0xFF
                       where nothing was written), or S-record text when FILE
                       ends in .mot, .srec or .s19
                         --save-image received.mot

Faults (repeatable):
  --fault CMD[@ARG]:WHEN:KIND[=VALUE]
{CMD}
    WHEN  N (the Nth matching frame, retries included), N+ (the Nth and every
          later one) or * (every one)
    KIND  silent        no answer
          bad-ack       AA 01 FF 54 instead of the answer
          bad-sum       a size or data reply with a wrong checksum (bad-ack
                        for the commands that are acknowledged)
          bad-start     0xA5 before the answer
          noise=N       N garbage bytes (default 3) before the answer
          pause=MS      MS ms of silence (default 1500) after the first byte
          hangup        close the line instead of answering, and exit
    A frame answered with any fault but pause is otherwise ignored, as if the
    TX had not taken it in, so the PC's retry is the one that counts. When
    several faults select a frame, the first one given applies.
      --fault model-read:3:bad-sum  --fault update-block@10:*:silent
  --hangup-after N     close the line on receiving the Nth frame, and exit

Output:
  --trace FILE         write one line per frame received to FILE (- for the
                       error output): its name, its bytes in hex, and the fault
                       applied, such as "CONNECT AA01FF55" or
                       "MODEL_READ AA11EF55 !bad-sum"; unreadable bytes show as
                       JUNK
  -v, --verbose        report on the error output what the TX took in (an
                       upload's end, an update's end) and, with --baud, how
                       closely the pacing kept time; without it the sim says
                       nothing after its port but errors
  --help               show this help and exit
  --version            show the version and exit

Exit status: 0 when stopped (Ctrl+C, SIGTERM) or after a hang-up, 1 when the
line or a file fails, 2 for a wrong command line.
)");
    return text.c_str();
}
