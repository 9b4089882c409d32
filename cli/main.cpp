// pelmora-cli: the window's three operations from a terminal, plus the port
// list and a look into a firmware file. Outcomes use the window's own texts.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "appcore/messages.h"
#include "appcore/modelfile.h"
#include "cli/platform.h"
#include "cli/progress.h"
#include "cli/reasons.h"
#include "image/image.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

namespace {

enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_CANCELLED = 1,
    EXIT_PORT = 2,
    EXIT_COMM = 3,
    EXIT_SIZE = 4,
    EXIT_FILE = 5,
    EXIT_USAGE = 64,
};

const char kUsage[] =
    "usage: pelmora-cli [-q] COMMAND [ARGUMENTS]\n"
    "\n"
    "  ports                     list the serial ports, one name per line\n"
    "  download PORT FILE        TX -> PC: save the TX's model data to FILE\n"
    "                            (- for standard output)\n"
    "  upload PORT FILE          PC -> TX: send FILE's model data (- for standard input)\n"
    "  update PORT FILE          software update from an S-record file\n"
    "  inspect FILE              load an S-record file and describe its image\n"
    "\n"
    "  -q, --quiet               no waiting notice and no progress bar\n"
    "  -h, --help                this text\n"
    "      --version             the program's version\n"
    "\n"
    "exit status: 0 success, 1 cancelled, 2 port could not be opened,\n"
    "3 communication failure, 4 model size differs from the TX's,\n"
    "5 file could not be opened, read, written or parsed, 64 usage error\n";

struct Options {
    bool quiet = false;
    std::vector<std::string> words;  // the command and its arguments
};

int Usage(const char* problem) {
    std::fprintf(stderr, "pelmora-cli: %s\n%s", problem, kUsage);
    return EXIT_USAGE;
}

// What a person reads goes to stderr, so that stdout carries only data (a
// backup piped on, the port list, a description).
void Say(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Prints a failure: the window's message, then the reason if there is one.
void Report(const char* text, const std::string& reason) {
    if (reason.empty())
        std::fprintf(stderr, "%s\n", text);
    else
        std::fprintf(stderr, "%s %s\n", text, reason.c_str());
}

// "-" as FILE: standard input for an upload, standard output for a download.
bool IsStdio(const std::string& path) {
    return path == "-";
}

std::string FileName(const std::string& path) {
    return IsStdio(path) ? std::string("standard output") : path;
}

int FileFailure(FileOutcome outcome, const std::string& path) {
    Report(MsgForFile(outcome).text, FileReason(path, ModelFileLastError()));
    return EXIT_FILE;
}

int ExitFor(std::int32_t result) {
    switch (result) {
        case XFER_OK:
            return EXIT_OK;
        case XFER_CANCELLED:
            return EXIT_CANCELLED;
        case XFER_PORT_ERROR:
            return EXIT_PORT;
        case XFER_SIZE_MISMATCH:
            return EXIT_SIZE;
        default:
            return EXIT_COMM;
    }
}

// Runs the job to its end with the bar and Ctrl-C in place. On failure prints
// the message and returns the exit status; on success returns EXIT_OK and
// leaves the success line to the caller.
int RunTransfer(XferJob& job, const Options& options, const char* unit) {
    TerminalProgress progress(!options.quiet && StderrIsTerminal(), unit);
    job.m_pProgress = &progress;
    std::int32_t result;
    {
        // Ctrl-C is ours before the notice invites it.
        CancelOnSignal cancel(job);
        if (!options.quiet)
            std::fprintf(stderr, "waiting for the TX on %s, press Ctrl-C to cancel\n",
                         job.m_strPort.c_str());
        result = XferRun(job);
    }
    progress.Finish();
    job.m_pProgress = nullptr;
    if (result == XFER_OK) return EXIT_OK;

    const LinkFailure& link = progress.linkFailure();
    std::string reason;
    if (job.m_nStartError != 0)
        reason = StartReason(job.m_nStartError);
    else if (result == XFER_PORT_ERROR && link.holder != 0)
        reason = LockReason(job.m_strPort, link.holder);
    // A communication failure tells why only when a system call failed: a TX
    // that stops answering is the message's own story.
    else if (result == XFER_PORT_ERROR || (result == XFER_COMM_ERROR && link.code != 0))
        reason = PortReason(job.m_strPort, link, XferRate(job.m_nOperation));
    else if (result == XFER_SIZE_MISMATCH)
        reason = "the TX's model data size differs from the file's " +
                 std::to_string(job.m_nDataSize) + " bytes";
    Report(MsgForTransfer(job.m_nOperation, result).text, reason);
    return ExitFor(result);
}

int Ports(const Options&) {
    for (const std::string& name : ComListPorts()) std::printf("%s\n", name.c_str());
    return EXIT_OK;
}

// A TX that reports no model data must not wipe out an earlier backup.
bool HoldsData(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return !error && size > 0;
}

int Download(const Options& options) {
    const std::string& path = options.words[2];
    // A target the save would refuse is reported now, not after a download
    // of many seconds that would then be thrown away.
    if (!IsStdio(path)) {
        if (const FileOutcome usable = ModelFileCheckTarget(path.c_str()); usable != FILE_OK)
            return FileFailure(usable, path);
    }
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    XferJob job;
    job.m_nOperation = OP_MODEL_DOWNLOAD;
    job.m_pBuffer = buffer.data();
    job.m_strPort = options.words[1];
    if (const int status = RunTransfer(job, options, "bytes"); status != EXIT_OK) return status;

    if (job.m_nDataSize == 0 && !IsStdio(path) && HoldsData(path)) {
        Report(MsgForFile(FILE_WRITE_ERROR).text,
               path + ": the TX reported no model data; " + path + " left as it was");
        return EXIT_FILE;
    }
    FileOutcome saved;
    {
        // A signal now would leave a half-made save behind: it waits until
        // the file is complete or the temporary file is gone.
        HoldSignals hold;
        saved = IsStdio(path) ? ModelFileWriteStdout(buffer.data(), job.m_nDataSize)
                              : ModelFileSave(path.c_str(), buffer.data(), job.m_nDataSize);
    }
    if (saved != FILE_OK) return FileFailure(saved, FileName(path));
    Say("saved " + std::to_string(job.m_nDataSize) + " bytes to " + FileName(path));
    return EXIT_OK;
}

int Upload(const Options& options) {
    const std::string& path = options.words[2];
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::uint32_t size = 0;
    const FileOutcome loaded = IsStdio(path) ? ModelFileLoadStdin(buffer.data(), &size)
                                             : ModelFileLoad(path.c_str(), buffer.data(), &size);
    if (loaded != FILE_OK) return FileFailure(loaded, IsStdio(path) ? "standard input" : path);

    XferJob job;
    job.m_nOperation = OP_MODEL_UPLOAD;
    job.m_pBuffer = buffer.data();
    job.m_strPort = options.words[1];
    job.m_nDataSize = size;
    if (const int status = RunTransfer(job, options, "bytes"); status != EXIT_OK) return status;
    Say(MsgForTransfer(OP_MODEL_UPLOAD, XFER_OK).text);
    return EXIT_OK;
}

// Loads the firmware file; on failure prints "file read error!" with a reason.
bool LoadImage(const std::string& path, std::vector<std::uint8_t>& buffer, std::uint32_t* blocks,
               ImageInfo* info) {
    ImageLoadError error;
    if (ImageLoadFile(path.c_str(), buffer.data(), blocks, info, &error) == 0) return true;
    Report(MsgForFile(FILE_READ_ERROR).text, ImageFileReason(path, error));
    return false;
}

int Update(const Options& options) {
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::uint32_t blocks = 0;
    if (!LoadImage(options.words[2], buffer, &blocks, nullptr)) return EXIT_FILE;

    XferJob job;
    job.m_nOperation = OP_FIRMWARE_UPDATE;
    job.m_pBuffer = buffer.data();
    job.m_strPort = options.words[1];
    job.m_nBlockCount = blocks;
    if (const int status = RunTransfer(job, options, "blocks"); status != EXIT_OK) return status;
    Say(MsgForTransfer(OP_FIRMWARE_UPDATE, XFER_OK).text);
    return EXIT_OK;
}

// The header text with anything unprintable shown as \xNN.
std::string Printable(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

int Inspect(const Options& options) {
    std::vector<std::uint8_t> buffer(XFER_BUFFER_SIZE);
    std::uint32_t blocks = 0;
    ImageInfo info;
    if (!LoadImage(options.words[1], buffer, &blocks, &info)) return EXIT_FILE;

    std::printf("data blocks: %u\n", static_cast<unsigned>(blocks));
    // Neighbouring data blocks make one range.
    for (std::uint32_t block = 0; block < IMAGE_BLOCKS;) {
        if (ImageBlockIsEmpty(&buffer[block * IMAGE_BLOCK_SIZE])) {
            ++block;
            continue;
        }
        std::uint32_t end = block + 1;
        while (end < IMAGE_BLOCKS && !ImageBlockIsEmpty(&buffer[end * IMAGE_BLOCK_SIZE])) ++end;
        const std::uint32_t first = IMAGE_BASE + block * IMAGE_BLOCK_SIZE;
        const std::uint32_t last = IMAGE_BASE + end * IMAGE_BLOCK_SIZE - 1;
        std::printf("range: 0x%06X-0x%06X (%u bytes)\n", static_cast<unsigned>(first),
                    static_cast<unsigned>(last), static_cast<unsigned>(last - first + 1));
        block = end;
    }
    if (info.hasHeader)
        std::printf("header: \"%s\" at 0x%04X\n", Printable(info.headerText).c_str(),
                    static_cast<unsigned>(info.headerAddress));
    else
        std::printf("header: none\n");
    if (info.hasStart)
        std::printf("start address: 0x%06X\n", static_cast<unsigned>(info.startAddress));
    else
        std::printf("start address: none\n");
    return EXIT_OK;
}

struct Command {
    const char* name;
    std::size_t arguments;
    int (*run)(const Options&);
};

const Command kCommands[] = {
    {"ports", 0, Ports},   {"download", 2, Download}, {"upload", 2, Upload},
    {"update", 2, Update}, {"inspect", 1, Inspect},
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    bool version = false;
    bool optionsEnd = false;
    // Options may stand before or after the command word; "--" ends them.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            options.words.push_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else {
            return Usage(("unknown option " + arg).c_str());
        }
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return EXIT_OK;
    }
    if (version) {
        std::printf("pelmora-cli %s\n", PELMORA_VERSION);
        return EXIT_OK;
    }
    if (options.words.empty()) return Usage("no command given");

    for (const Command& command : kCommands) {
        if (options.words[0] != command.name) continue;
        if (options.words.size() != command.arguments + 1)
            return Usage(("wrong number of arguments for " + options.words[0]).c_str());
        return command.run(options);
    }
    return Usage(("unknown command " + options.words[0]).c_str());
}
