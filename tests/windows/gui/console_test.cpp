// pelmora-cli.exe on a console, read back from the console's screen: it runs
// from cmd in a console of its own after "chcp 437", a code page that holds
// none of a Japanese name's characters and no emoji. The console gets the
// characters themselves (its wide call), so they show whatever its code page.
// (Redirected, the same lines are UTF-8: the WinCli cases read them so.) A
// program of the display's, since Wine makes a console that a process can
// join only where it can show its window.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/filename_win32.h"
#include "tests/windows/exe_paths.h"
#include "tests/windows/file_names.h"

namespace {

// The characters on the console's screen, a row that is full going on in
// the next one, as the console wrapped it.
std::wstring ScreenText() {
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    std::wstring shown;
    if (screen == INVALID_HANDLE_VALUE) return shown;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(screen, &info)) {
        for (SHORT row = 0; row < info.dwSize.Y; ++row) {
            std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
            DWORD read = 0;
            ReadConsoleOutputCharacterW(screen, line.data(), static_cast<DWORD>(line.size()),
                                        {0, row}, &read);
            line.resize(read);
            if (!line.empty() && line.back() != L' ') {
                shown += line;
                continue;
            }
            shown += line.substr(0, line.find_last_not_of(L' ') + 1) + L"\n";
        }
    }
    CloseHandle(screen);
    return shown;
}

}  // namespace

TEST(WinConsole, NamesShowWhateverTheCodePage) {
    ForeignFolder folder;
    const std::string name = folder.Path("TXデータ Müller 📡.s19");
    const std::wstring expected =
        WideFromUtf8("file read error! " + name + ": No such file or directory\n");

    // cmd waits at "pause" afterwards, so that the console outlives the run.
    std::string command = "cmd /c \"chcp 437 & \"";
    command.append(BuiltExe(PELMORA_CLI_EXE))
        .append("\" inspect \"")
        .append(name)
        .append("\" & pause\"");
    std::wstring wide = WideFromUtf8(command);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                               nullptr, nullptr, &si, &pi))
        << GetLastError();
    std::wstring shown;
    for (int i = 0; i < 100 && shown.find(expected) == std::wstring::npos; ++i) {
        Sleep(100);
        FreeConsole();
        if (AttachConsole(pi.dwProcessId)) shown = ScreenText();
    }
    FreeConsole();
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_NE(shown.find(L"Active code page: 437"), std::wstring::npos)
        << Utf8FromWide(shown.c_str());
    EXPECT_NE(shown.find(expected), std::wstring::npos) << Utf8FromWide(shown.c_str());
}
