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

bool AsksForHelp(const std::string& argument) {
    return argument == "/?";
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
