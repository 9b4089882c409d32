// pelmora-cli.exe as a user runs it: a child process with its exit status,
// its output and the files it leaves. WinCli talks to the pelmora-sim that
// scripts/wine-test maps as a COM port (300 bytes of model data); WinCliAlone
// needs no sim. The command line goes to the program as UTF-16, as a shell
// hands it over, so every operation is also run on names outside the
// system's code page.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "serial/serial.h"
#include "sim/model_data.h"
#include "tests/support/srec.h"
#include "tests/windows/exe_paths.h"
#include "tests/windows/file_names.h"
#include "tests/windows/full_disk.h"
#include "tests/windows/wine_env.h"
#include "transfer/transfer.h"

namespace {

constexpr std::uint32_t kSimSize = 300;

struct CliRun {
    DWORD status = 0xFFFFFFFF;
    std::string out, err;
};

std::string TempPath(const char* prefix) {
    char folder[MAX_PATH] = "";
    char name[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, prefix, 0, name);
    return name;
}

// A console program's text output, with its line ends as "\n".
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it)
        if (*it != '\r') text += *it;
    return text;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Starts pelmora-cli.exe with the arguments, its stdout and stderr going to
// the files; a null hProcess when it couldn't start.
PROCESS_INFORMATION StartCli(const std::string& arguments, const std::string& outPath,
                             const std::string& errPath, DWORD flags = 0) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, 0, nullptr);
    const HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    // Appended piece by piece: GCC 12 warns wrongly on "literal" + string here.
    std::string command(1, '"');
    command.append(BuiltExe(PELMORA_CLI_EXE)).append("\" ").append(arguments);
    std::wstring wide = WideFromUtf8(command);
    // Wine now and then fails to bring a new process up on a loaded machine
    // (ERROR_INTERNAL_ERROR from its loader) where Windows wouldn't: that is
    // the bed's failure, not the program's, so it gets a few more tries.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        started = CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                 nullptr, &si, &pi);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
        if (!started) Sleep(200);
    }
    if (!started) {
        ADD_FAILURE() << "can't start " << command << ": error " << GetLastError();
        pi = {};
    }
    CloseHandle(out);
    CloseHandle(err);
    return pi;
}

// Waits for the program's end (ending it by force after the time) and
// returns its exit status.
DWORD FinishCli(const PROCESS_INFORMATION& pi, DWORD timeoutMs) {
    if (!pi.hProcess) return 0xFFFFFFFF;
    if (WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "pelmora-cli did not end";
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD status = 0xFFFFFFFF;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return status;
}

CliRun RunCli(const std::string& arguments) {
    const std::string outPath = TempPath("out");
    const std::string errPath = TempPath("err");
    CliRun run;
    run.status = FinishCli(StartCli(arguments, outPath, errPath), 60000);
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    DeleteFileA(outPath.c_str());
    DeleteFileA(errPath.c_str());
    return run;
}

// The files of a run's cases: a plain temporary one, and names outside the
// system's code page in a folder of the same kind.
std::vector<std::string> Targets(const ForeignFolder& folder, const char* prefix,
                                 const char* extension) {
    std::vector<std::string> targets = {TempPath(prefix)};
    for (const char* stem : kForeignStems)
        targets.push_back(folder.Path(stem + std::string(extension)));
    return targets;
}

}  // namespace

TEST(WinCli, Download) {
    WINE_TEST_ENV(port, "PELMORA_TEST_PORT");
    ForeignFolder folder;
    const std::vector<std::string> targets = Targets(folder, "dl", ".dat");
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const CliRun run = RunCli("-q download " + port + " \"" + target + "\"");
        ASSERT_EQ(run.status, 0u) << run.err;
        // stdout carries only data; the result line is for a person, on stderr.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "saved 300 bytes to " + target + "\n");
        EXPECT_EQ(ReadNamed(target), SimModelData(kSimSize));
    }
    DeleteFileA(targets.front().c_str());
}

// A FILE that begins with "/" is a path, not an option: Windows reads it
// from the root of the current drive.
TEST(WinCli, DownloadToAPathFromTheRoot) {
    WINE_TEST_ENV(port, "PELMORA_TEST_PORT");
    char folder[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, folder);
    std::string target =
        std::string(folder).substr(2) + "\\slash-" + std::to_string(GetCurrentProcessId()) + ".dat";
    for (char& c : target)
        if (c == '\\') c = '/';
    const CliRun run = RunCli("-q download " + port + " " + target);
    ASSERT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(run.err, "saved 300 bytes to " + target + "\n");
    EXPECT_EQ(ReadNamed(target), SimModelData(kSimSize));
    DeleteFileA(target.c_str());
}

// A save on a full disk fails with the old backup byte for byte as it was.
TEST(WinCli, DownloadOntoAFullDisk) {
    WINE_TEST_ENV(port, "PELMORA_TEST_PORT");
    FullDisk disk;
    if (disk.folder().empty()) GTEST_SKIP() << FullDisk::SkipReason();
    const std::vector<std::uint8_t> earlier(100, 0x5E);
    const std::string target = disk.File("backup.dat", earlier);
    disk.Fill();
    const CliRun run = RunCli("-q download " + port + " \"" + target + "\"");
    EXPECT_EQ(run.status, 5u);
    EXPECT_EQ(run.err.rfind("file write error! " + target + ": ", 0), 0u) << run.err;
    EXPECT_EQ(ReadNamed(target), earlier);
}

TEST(WinCli, Upload) {
    WINE_TEST_ENV(port, "PELMORA_TEST_PORT");
    WINE_TEST_ENV(saved, "PELMORA_TEST_UPLOAD");
    ForeignFolder folder;
    std::uint8_t salt = 1;
    for (const std::string& source : Targets(folder, "up", ".dat")) {
        SCOPED_TRACE(source);
        DeleteFileA(saved.c_str());  // an earlier upload's copy must not pass for this one's
        std::vector<std::uint8_t> data(kSimSize);
        for (std::uint32_t i = 0; i < kSimSize; ++i)
            data[i] = static_cast<std::uint8_t>(i * 13 + salt);
        ++salt;
        WriteNamed(source, data);
        const CliRun run = RunCli("upload --verify " + port + " \"" + source + "\"");
        ASSERT_EQ(run.status, 0u) << run.err;
        EXPECT_EQ(run.out, "");
        // Not a console: the waiting notice, no bar, and the result; then the
        // same for the read-back.
        const std::string waiting = "waiting for the TX on " + port + ", press Ctrl-C to cancel\n";
        EXPECT_EQ(run.err, waiting + "upload complete\nreading the model data back\n" + waiting +
                               "upload verified\n");
        EXPECT_EQ(WaitForFile(saved), data);
        DeleteFileW(WideFromUtf8(source).c_str());
    }
}

// A block at the start of the image and one at the header: the sim's copy of
// the whole image must equal what the loader makes of the file.
TEST(WinCli, Update) {
    WINE_TEST_ENV(port, "PELMORA_TEST_PORT");
    WINE_TEST_ENV(saved, "PELMORA_TEST_IMAGE");
    ForeignFolder folder;
    std::uint8_t salt = 0;
    for (const std::string& source : Targets(folder, "mot", ".mot")) {
        SCOPED_TRACE(source);
        DeleteFileA(saved.c_str());
        WriteNamed(source, Bytes(TwoBlockFirmware(salt++)));

        std::vector<std::uint8_t> expected(XFER_BUFFER_SIZE);
        std::uint32_t blocks = 0;
        ASSERT_EQ(ImageLoadFile(source.c_str(), expected.data(), &blocks), 0);
        ASSERT_EQ(blocks, 2u);
        expected.resize(IMAGE_END - IMAGE_BASE);

        const CliRun run = RunCli("-q update " + port + " \"" + source + "\"");
        ASSERT_EQ(run.status, 0u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "update complete\n");
        EXPECT_EQ(WaitForFile(saved), expected);
        DeleteFileW(WideFromUtf8(source).c_str());
    }
}

// Failures before any TX answers: the status and the message with its reason.
TEST(WinCliAlone, FailuresGiveTheirStatusAndMessage) {
    const std::string missing = TempPath("no");
    DeleteFileA(missing.c_str());
    const std::string empty = TempPath("em");  // made empty by TempPath
    const std::string noEnd = TempPath("ne");
    WriteBytes(noEnd, Bytes(Rec('0', 0, Bytes("hdr")) + "\r\n" + Rec('1', 0x8000, {1}) + "\r\n"));
    const struct {
        std::string arguments;
        DWORD status;
        std::string err;
    } cases[] = {
        {"", 64, "pelmora-cli: no command given\n"},
        {"download COM98", 64, "pelmora-cli: FILE is required\n"},
        // Only "-" and "--" start an option: a FILE from the root is a FILE
        // (whose folder is missing here, so it is refused before the port).
        {"-q download COM98 /Users/root/slash.dat", 5, "file open error! /Users/root/slash.dat: "},
        {"download \"\" x", 64, "pelmora-cli: PORT: must not be empty\n"},
        {"-q download COM98 \"" + missing + "\"", 2, "com port open error! COM98: "},
        {"-q upload COM98 \"" + missing + "\"", 5, "file open error! " + missing + ": "},
        {"inspect \"" + missing + "\"", 5,
         "file read error! " + missing + ": No such file or directory\n"},
        {"inspect \"" + empty + "\"", 5, "file read error! " + empty + ": not an S-record file\n"},
        // Refused before the port: COM98 would give status 2.
        {"-q update COM98 \"" + noEnd + "\"", 5,
         "file read error! " + noEnd + ": no termination record\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = RunCli(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(GetFileAttributesA(missing.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileA(empty.c_str());
    DeleteFileA(noEnd.c_str());
}

// "/?" asks for the help, as it does of Windows programs, wherever it stands.
TEST(WinCliAlone, SlashQuestionMarkPrintsTheHelp) {
    const CliRun help = RunCli("--help");
    ASSERT_EQ(help.status, 0u);
    for (const char* arguments : {"/?", "download COM98 /?"}) {
        SCOPED_TRACE(arguments);
        const CliRun run = RunCli(arguments);
        EXPECT_EQ(run.status, 0u) << run.err;
        EXPECT_EQ(run.out, help.out);
        EXPECT_EQ(run.err, "");
    }
}

// The help speaks of Windows's ports: COM names in the examples, what
// ports -v tells from SetupAPI, nothing of /dev.
TEST(WinCliAlone, HelpSpeaksOfComPorts) {
    const CliRun run = RunCli("--help");
    ASSERT_EQ(run.status, 0u);
    EXPECT_EQ(run.out.find("/dev/"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("pelmora-cli doctor COM3\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("in Device Manager and its hardware ID"), std::string::npos) << run.out;
}

TEST(WinCliAlone, PortsListsTheRegistry) {
    const CliRun run = RunCli("ports");
    EXPECT_EQ(run.status, 0u);
    std::string expected;
    for (const std::string& name : ComListPorts()) expected += name + "\n";
    EXPECT_EQ(run.out, expected);
}

// Ctrl-C while the program waits for a TX that never answers (the sim stays
// silent): the run ends once the connect exchange under way has failed, with
// the cancel message and status 1, and nothing is saved. The program gets a
// console of its own; this test joins it to press Ctrl-C there, and lets the
// event pass itself.
TEST(WinCliSilent, CtrlCCancelsTheWait) {
    WINE_TEST_ENV(port, "PELMORA_TEST_PORT");
    const std::string target = TempPath("cx");
    DeleteFileA(target.c_str());
    const std::string outPath = TempPath("out");
    const std::string errPath = TempPath("err");
    const PROCESS_INFORMATION pi =
        StartCli("download " + port + " \"" + target + "\"", outPath, errPath, CREATE_NEW_CONSOLE);
    ASSERT_NE(pi.hProcess, nullptr);
    for (int i = 0; i < 100 && ReadText(errPath).find("press Ctrl-C") == std::string::npos; ++i)
        Sleep(100);
    FreeConsole();
    EXPECT_TRUE(AttachConsole(pi.dwProcessId)) << GetLastError();
    const auto ignore = [](DWORD) -> BOOL { return TRUE; };
    SetConsoleCtrlHandler(ignore, TRUE);
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    const DWORD status = FinishCli(pi, 60000);
    SetConsoleCtrlHandler(ignore, FALSE);
    FreeConsole();
    const std::string err = ReadText(errPath);
    EXPECT_EQ(status, 1u) << err;
    EXPECT_NE(err.find("\ndownload cancel\n"), std::string::npos) << err;
    EXPECT_EQ(ReadText(outPath), "");
    EXPECT_EQ(GetFileAttributesA(target.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileA(outPath.c_str());
    DeleteFileA(errPath.c_str());
}

// doctor on the sim's port: found, opened, both rates made, status 0; and
// the same as JSON.
TEST(WinCli, Doctor) {
    WINE_TEST_ENV(port, "PELMORA_TEST_PORT");
    const CliRun run = RunCli("doctor " + port);
    EXPECT_EQ(run.status, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find("ok    rate  " + port + ": its driver makes 57600 and 375000 bit/s\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("fail "), std::string::npos) << run.out;
    const CliRun json = RunCli("doctor --json " + port);
    EXPECT_EQ(json.status, 0u) << json.err;
    EXPECT_EQ(json.out.rfind("[\n  {\"check\": \"", 0), 0u) << json.out;
    EXPECT_EQ(json.out.find("\"level\": \"fail\""), std::string::npos) << json.out;
}
