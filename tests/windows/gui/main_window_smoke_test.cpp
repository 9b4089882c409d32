// pelmora.exe on a display, seen from outside as a user would: the main
// dialog opens with the registry's ports listed and sorted (three of them
// registered here, out of order), the first selected and the download
// chosen; the window menu's About entry opens the About box; closing the
// dialog ends the program with status 0. scripts/wine-test runs this
// under a virtual X server. With PELMORA_SCREENSHOT set to a path, the main
// dialog's picture is written there as a BMP.
#include <windows.h>
#include <gtest/gtest.h>
// After <windows.h>: they use its types.
#include <oleacc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/resource.h"
#include "serial/serial.h"
#include "tests/windows/exe_paths.h"
#include "tests/windows/gui/driver.h"

namespace {

// The window's picture as it stands on the screen, as a 24-bit BMP.
void SaveScreenshot(HWND h, const char* path) {
    RECT r;
    GetWindowRect(h, &r);
    const int w = r.right - r.left;
    const int ht = r.bottom - r.top;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, w, ht);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, ht, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = w;
    info.biHeight = ht;
    info.biPlanes = 1;
    info.biBitCount = 24;
    const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    std::vector<char> pixels(stride * static_cast<DWORD>(ht));
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(ht), pixels.data(),
              reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));

    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

}  // namespace

TEST(WinGui, MainDialogOpensListsPortsAndEnds) {
    const std::string kSorted[] = {"COM10", "COM2", "COM3"};
    RegisteredPorts ports({"COM3", "COM10", "COM2"});
    ASSERT_TRUE(ports.ok()) << "can't register test ports";
    Program program(BuiltExe(PELMORA_GUI_EXE));
    ASSERT_TRUE(program.started()) << "error " << GetLastError();
    const HWND main = WaitForDialog(program.pid(), nullptr);
    ASSERT_NE(main, nullptr) << "no main dialog";
    EXPECT_EQ(Title(main), L"pelmora");

    const HWND combo = GetDlgItem(main, IDC_COMBO_PORT);
    ASSERT_NE(combo, nullptr);
    const std::vector<std::string> entries = ComboEntries(combo);
    EXPECT_EQ(entries, ComListPorts());
    const auto at =
        std::search(entries.begin(), entries.end(), std::begin(kSorted), std::end(kSorted));
    EXPECT_NE(at, entries.end()) << "COM10, COM2, COM3 not listed in that order";
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 0);
    const int radios[] = {IDC_RADIO_DOWNLOAD, IDC_RADIO_UPLOAD, IDC_RADIO_UPDATE};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SendMessageA(GetDlgItem(main, radios[i]), BM_GETCHECK, 0, 0),
                  i == 0 ? BST_CHECKED : BST_UNCHECKED)
            << "radio " << radios[i];

    if (const char* shot = std::getenv("PELMORA_SCREENSHOT"); shot && *shot) {
        Sleep(300);  // let the first paint finish
        SaveScreenshot(main, shot);
    }

    // The window menu's About entry, as choosing it sends it.
    PostMessageA(main, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    const HWND about = WaitForDialog(program.pid(), main);
    ASSERT_NE(about, nullptr) << "no About box";
    EXPECT_EQ(Title(about), L"pelmoraのﾊﾞｰｼﾞｮﾝ情報");
    EXPECT_FALSE(IsWindowEnabled(main));
    PostMessageA(about, WM_CLOSE, 0, 0);
    for (int i = 0; i < 100 && IsWindow(about); ++i) Sleep(50);
    EXPECT_FALSE(IsWindow(about));
    EXPECT_TRUE(IsWindowEnabled(main));
    EXPECT_EQ(SendMessageA(GetDlgItem(main, IDC_RADIO_DOWNLOAD), BM_GETCHECK, 0, 0), BST_CHECKED);

    PostMessageA(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.WaitForExit(15000), 0u);
}

namespace {

// The control with the keyboard focus in the program's dialogs.
HWND FocusOf(HWND dialog) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

// A key pressed on the control with the focus, as the keyboard sends it: the
// dialog manager sees it in the dialog's message loop.
void PressKey(HWND dialog, WPARAM key) {
    const HWND target = FocusOf(dialog);
    PostMessageW(target ? target : dialog, WM_KEYDOWN, key, 1);
    PostMessageW(target ? target : dialog, WM_KEYUP, key, 0xC0000001);
}

// Waits for the focus to reach the control.
bool FocusReaches(HWND dialog, int id) {
    for (int i = 0; i < 100; ++i) {
        if (FocusOf(dialog) == GetDlgItem(dialog, id)) return true;
        Sleep(30);
    }
    return false;
}

bool Checked(HWND dialog, int id) {
    return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

}  // namespace

// The keyboard alone: Tab goes Start, Exit, the port list and the checked
// operation (the radio group is one stop); the arrow keys move within the
// three, round from the last to the first, and check as they go.
TEST(WinGui, TabReachesTheCheckedOperationAndTheArrowsCheckWithinThem) {
    Program program(BuiltExe(PELMORA_GUI_EXE));
    ASSERT_TRUE(program.started());
    const HWND main = WaitForDialog(program.pid(), nullptr);
    ASSERT_NE(main, nullptr);
    SetForegroundWindow(main);
    ASSERT_TRUE(FocusReaches(main, IDOK));

    const struct {
        WPARAM key;
        int focus;
        int checked;  // 0: the check isn't looked at
    } steps[] = {
        {VK_TAB, IDCANCEL, 0},
        {VK_TAB, IDC_COMBO_PORT, 0},
        {VK_TAB, IDC_RADIO_DOWNLOAD, IDC_RADIO_DOWNLOAD},
        {VK_DOWN, IDC_RADIO_UPLOAD, IDC_RADIO_UPLOAD},
        {VK_RIGHT, IDC_RADIO_UPDATE, IDC_RADIO_UPDATE},
        {VK_DOWN, IDC_RADIO_DOWNLOAD, IDC_RADIO_DOWNLOAD},
        {VK_UP, IDC_RADIO_UPDATE, IDC_RADIO_UPDATE},
        {VK_TAB, IDOK, IDC_RADIO_UPDATE},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "key " << step.key << " to control " << step.focus);
        PressKey(main, step.key);
        EXPECT_TRUE(FocusReaches(main, step.focus));
        if (!step.checked) continue;
        for (const int id : {IDC_RADIO_DOWNLOAD, IDC_RADIO_UPLOAD, IDC_RADIO_UPDATE}) {
            EXPECT_EQ(Checked(main, id), id == step.checked) << "radio " << id;
        }
    }
    PostMessageA(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.WaitForExit(15000), 0u);
}

// A download from a TX that never answers (scripts/wine-test runs a silent
// sim on PELMORA_TEST_PORT): Escape and the window's close in the progress
// dialog only ask the worker to stop, the dialog stays until the worker hands
// back after its connect exchange has failed, and then the cancel message
// shows in a box captioned with the program's name.
TEST(WinGui, EscapeLeavesTheTransferToItsWorker) {
    const char* port = std::getenv("PELMORA_TEST_PORT");
    ASSERT_TRUE(port && *port)
        << "PELMORA_TEST_PORT is not set: run this through scripts/wine-test";
    RegisteredPorts ports({port});
    ASSERT_TRUE(ports.ok()) << "can't register " << port;
    Program program(BuiltExe(PELMORA_GUI_EXE));
    ASSERT_TRUE(program.started());
    const HWND main = WaitForDialog(program.pid(), nullptr);
    ASSERT_NE(main, nullptr);

    // Choose the sim's port and Start.
    ASSERT_TRUE(SelectPort(main, port)) << port << " is not listed";
    PostMessageA(GetDlgItem(main, IDOK), BM_CLICK, 0, 0);

    const HWND progress = WaitForDialog(program.pid(), main);
    ASSERT_NE(progress, nullptr) << "no progress dialog";
    EXPECT_EQ(Title(progress), L"model data downloading");
    // A screen reader names the bar by its window text, which is the
    // dialog's caption. Wine's oleacc has no object for a progress bar, so
    // the name itself is compared only where the system gives one.
    const HWND bar = GetDlgItem(progress, IDC_PROGRESS);
    EXPECT_EQ(Title(bar), L"model data downloading");
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IAccessible* accessible = nullptr;
    if (AccessibleObjectFromWindow(bar, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                   reinterpret_cast<void**>(&accessible)) == S_OK) {
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        EXPECT_EQ(accessible->get_accName(self, &name), S_OK);
        EXPECT_STREQ(name ? name : L"", L"model data downloading");
        SysFreeString(name);
        accessible->Release();
    }
    CoUninitialize();
    // Escape on the focused button, as the keyboard sends it, then the
    // window's close: neither may end the dialog while the worker runs.
    const HWND cancel = GetDlgItem(progress, IDOK);
    PostMessageA(cancel, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageA(cancel, WM_KEYUP, VK_ESCAPE, 0xC0000001);
    PostMessageA(progress, WM_CLOSE, 0, 0);
    Sleep(1500);
    EXPECT_TRUE(IsWindow(progress)) << "the progress dialog ended before its worker";

    // The worker sees the flag once its connect exchange has failed.
    HWND box = nullptr;
    for (int i = 0; i < 300 && !box; ++i) {
        if (!IsWindow(progress))
            box = WaitForDialog(program.pid(), main, 50);
        else
            Sleep(100);
    }
    ASSERT_NE(box, nullptr) << "no message box after the cancel";
    EXPECT_EQ(Title(box), L"pelmora");
    wchar_t text[64] = L"";
    GetDlgItemTextW(box, 0xFFFF, text, 64);
    EXPECT_STREQ(text, L"download cancel");
    PostMessageA(box, WM_COMMAND, IDOK, 0);

    for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(50);
    PostMessageA(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.WaitForExit(15000), 0u);
}
