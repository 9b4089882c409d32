// Driving pelmora.exe from outside, as a user would: the started program,
// ports in the registry for it to list, and its dialogs found by owner and
// title and worked through their controls' messages.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "app/resource.h"
#include "platform/filename_win32.h"

// The started program; ended by force if a test gives up on it.
class Program {
public:
    explicit Program(const std::string& exe) {
        STARTUPINFOA si{};
        si.cb = sizeof si;
        std::string command = "\"" + exe + "\"";
        started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &si, &pi_);
    }
    ~Program() {
        if (!started_) return;
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi_.hProcess, 99);
            WaitForSingleObject(pi_.hProcess, INFINITE);
        }
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return started_; }
    DWORD pid() const { return pi_.dwProcessId; }
    // The exit status, or STILL_ACTIVE when it hasn't ended within the time.
    DWORD WaitForExit(DWORD ms) {
        DWORD status = STILL_ACTIVE;
        if (WaitForSingleObject(pi_.hProcess, ms) == WAIT_OBJECT_0)
            GetExitCodeProcess(pi_.hProcess, &status);
        return status;
    }

private:
    PROCESS_INFORMATION pi_{};
    BOOL started_ = FALSE;
};

// Ports in the system's serial port map for the test's length.
class RegisteredPorts {
public:
    explicit RegisteredPorts(std::vector<std::string> ports) : ports_(std::move(ports)) {
        // The map lives in a volatile key; a key made under it must be too.
        ok_ = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_,
                              nullptr) == ERROR_SUCCESS;
        for (size_t i = 0; ok_ && i < ports_.size(); ++i)
            ok_ = RegSetValueExA(key_, Name(i).c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(ports_[i].c_str()),
                                 static_cast<DWORD>(ports_[i].size() + 1)) == ERROR_SUCCESS;
    }
    ~RegisteredPorts() {
        if (!key_) return;
        for (size_t i = 0; i < ports_.size(); ++i) RegDeleteValueA(key_, Name(i).c_str());
        RegCloseKey(key_);
    }
    RegisteredPorts(const RegisteredPorts&) = delete;
    RegisteredPorts& operator=(const RegisteredPorts&) = delete;
    bool ok() const { return ok_; }

private:
    static std::string Name(size_t i) {
        return std::string("\\Device\\PelmoraTest").append(std::to_string(i));
    }

    std::vector<std::string> ports_;
    HKEY key_ = nullptr;
    bool ok_ = false;
};

// A visible dialog window of the process with the given owner (null: none)
// and, when one is given, the title.
inline HWND WaitForDialog(DWORD pid, HWND owner, DWORD ms = 15000, const wchar_t* title = nullptr) {
    struct Search {
        DWORD pid;
        HWND owner;
        const wchar_t* title;
        HWND found;
    } search{pid, owner, title, nullptr};
    for (DWORD waited = 0; waited < ms; waited += 50) {
        EnumWindows(
            [](HWND h, LPARAM p) -> BOOL {
                auto* s = reinterpret_cast<Search*>(p);
                DWORD pid = 0;
                GetWindowThreadProcessId(h, &pid);
                char cls[16] = "";
                GetClassNameA(h, cls, sizeof cls);
                wchar_t text[256] = L"";
                if (s->title) GetWindowTextW(h, text, 256);
                if (pid == s->pid && IsWindowVisible(h) && std::string(cls) == "#32770" &&
                    GetWindow(h, GW_OWNER) == s->owner &&
                    (!s->title || std::wcscmp(text, s->title) == 0)) {
                    s->found = h;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        Sleep(50);
    }
    return nullptr;
}

inline std::wstring Title(HWND h) {
    wchar_t text[256] = L"";
    GetWindowTextW(h, text, 256);
    return text;
}

inline std::vector<std::string> ComboEntries(HWND combo) {
    std::vector<std::string> entries;
    const int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = L"";
        if (SendMessageW(combo, CB_GETLBTEXTLEN, i, 0) < 256)
            SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        char narrow[256] = "";
        WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
        entries.push_back(narrow);
    }
    return entries;
}

// Chooses the port in the main dialog's list; false when it isn't listed.
inline bool SelectPort(HWND main, const std::string& port) {
    const HWND combo = GetDlgItem(main, IDC_COMBO_PORT);
    const std::vector<std::string> entries = ComboEntries(combo);
    const auto at = std::find(entries.begin(), entries.end(), port);
    if (at == entries.end()) return false;
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(at - entries.begin()), 0);
    return true;
}

// The text of a message box's message.
inline std::wstring MessageText(HWND box) {
    wchar_t text[256] = L"";
    GetDlgItemTextW(box, 0xFFFF, text, 256);
    return text;
}

// A button pressed as the dialog manager reports a click to its dialog.
inline void Press(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Chooses the operation (IDC_RADIO_*) in the main dialog and starts it.
inline void Start(HWND main, int radio) {
    for (const int id : {IDC_RADIO_DOWNLOAD, IDC_RADIO_UPLOAD, IDC_RADIO_UPDATE})
        SendMessageW(GetDlgItem(main, id), BM_SETCHECK, id == radio ? BST_CHECKED : BST_UNCHECKED,
                     0);
    Press(main, IDOK);
}

// Types path (UTF-8) as the file name in an open or save dialog and presses
// its Open or Save button. The name's box is the dialog's only edit field,
// whether on its own or inside a combo box as some versions have it.
inline bool ChooseFile(HWND dialog, const std::string& path) {
    HWND edit = nullptr;
    EnumChildWindows(
        dialog,
        [](HWND h, LPARAM p) -> BOOL {
            wchar_t cls[16] = L"";
            GetClassNameW(h, cls, 16);
            if (!IsWindowVisible(h) || std::wcscmp(cls, L"Edit") != 0) return TRUE;
            *reinterpret_cast<HWND*>(p) = h;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&edit));
    if (!edit) return false;
    const std::wstring name = WideFromUtf8(path);
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    Press(dialog, IDOK);
    return true;
}
