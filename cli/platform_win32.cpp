#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/platform.h"
#include "platform/filename.h"
#include "platform/filename_win32.h"

// The system's own split of its command line, the one every program's
// arguments follow, made UTF-8.
Arguments::Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) {
        pointers_.assign(argv, argv + argc);  // no memory for the split: main's will do
        return;
    }
    for (int i = 0; i < count; ++i) strings_.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    for (const std::string& argument : strings_) pointers_.push_back(argument.c_str());
}

namespace {

// The console calls its handler on a thread of its own, with no context: the
// session's rule is all it shares.
std::atomic<InterruptRule*> g_rule{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // Closing the console, logging off and shutting down keep their usual end.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (InterruptRule* rule = g_rule.load(); rule && rule->Interrupt()) ExitProcess(130);
    return TRUE;
}

}  // namespace

struct Interrupts::State {};

Interrupts::Interrupts() : state_(std::make_unique<State>()) {
    g_rule.store(this);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

Interrupts::~Interrupts() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_rule.store(nullptr);
}

// A console, not a pipe or a file (Wine's own redirections included).
int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void IgnoreBrokenPipe() {
    // A closed pipe fails the write with ERROR_NO_DATA; no signal ends us.
}

bool SameFileOnDisk(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(FileSystemPath(a), FileSystemPath(b), error) && !error;
}

bool StderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

namespace {

// The words that name a step after the port: "COM3: set up queues: ...".
// The open needs none: the port's name alone says enough.
const char* StepWords(ComStep step) {
    switch (step) {
        case COM_STEP_QUEUES:
            return "set up queues";
        case COM_STEP_GET_SETTINGS:
            return "read settings";
        case COM_STEP_SET_SETTINGS:
            return "apply settings";
        case COM_STEP_PURGE:
            return "purge";
        case COM_STEP_TIMEOUTS:
            return "set time-outs";
        case COM_STEP_EVENTS:
            return "set event mask";
        case COM_STEP_READ:
            return "read";
        case COM_STEP_WRITE:
            return "write";
        default:
            return nullptr;
    }
}

}  // namespace

std::string PortReason(const std::string& port, const LinkFailure& failure, std::uint32_t) {
    const std::string text = LinkFailureText(failure);
    if (text.empty()) return "";
    const std::string device = Shown(port);
    // A file or a device that isn't a port opens, then refuses the first
    // request a port answers.
    if (failure.code == ERROR_INVALID_FUNCTION) return device + " is not a serial port";
    if (failure.kind == COM_HUNG_UP) return device + ": " + text;
    std::string reason = device + ": ";
    if (const char* words = StepWords(failure.step)) reason += std::string(words) + ": ";
    reason += text;
    // A COM port is opened exclusively: a refusal means another program has it.
    if (failure.code == ERROR_ACCESS_DENIED || failure.code == ERROR_SHARING_VIOLATION)
        reason += " (in use by another program)";
    return reason;
}
