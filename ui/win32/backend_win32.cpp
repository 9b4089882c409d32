// The dialog layer's Win32 backend (ui/backend.h): a dialog is a modal
// dialog built from the program's resource template with the dialog's id,
// and the dialog manager runs its modal loop.
//
// backend.h (and with it ui.h) comes before <windows.h>: the layer's IDOK,
// IDCANCEL and OFN_OVERWRITEPROMPT are enumerators with the values of the
// system's macros, which would turn them into numbers if they were defined
// first.
#include "ui/backend.h"
// The system's headers only now, <windows.h> first.
#include <windows.h>
// These use its types.
#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <memory>

#include "platform/filename_win32.h"

struct UiControl {
    int id;
    HWND hwnd;
};

class UiWindow {
public:
    explicit UiWindow(UiEvents& events) : m_events(events) {}
    UiWindow(const UiWindow&) = delete;
    UiWindow& operator=(const UiWindow&) = delete;

    static INT_PTR CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    UiControl* Find(int id);
    void AppendSysMenu(unsigned id, const std::string& text);
    void SetIcon(int iconId);

    HWND hwnd = nullptr;

private:
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    bool PaintMinimised();

    UiEvents& m_events;
    HICON m_icon = nullptr;
    std::vector<std::unique_ptr<UiControl>> m_controls;
    std::vector<unsigned> m_sysCommands;  // the ids of the window menu entries appended
};

namespace {

// The dialogs running now, innermost last.
std::vector<HWND> g_running;

// The running dialog on top, the owner of the next dialog, file dialog or
// message box; null when none runs.
HWND TopWindow() {
    return g_running.empty() ? nullptr : g_running.back();
}

}  // namespace

UiControl* UiWindow::Find(int id) {
    for (auto& c : m_controls)
        if (c->id == id) return c.get();
    const HWND h = GetDlgItem(hwnd, id);
    if (!h) return nullptr;
    m_controls.push_back(std::make_unique<UiControl>(UiControl{id, h}));
    return m_controls.back().get();
}

void UiWindow::AppendSysMenu(unsigned id, const std::string& text) {
    const HMENU menu = GetSystemMenu(hwnd, FALSE);
    if (!menu) return;
    if (text.empty()) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
        AppendMenuW(menu, MF_STRING, id, WideFromUtf8(text).c_str());
        m_sysCommands.push_back(id);
    }
}

void UiWindow::SetIcon(int iconId) {
    m_icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(iconId));
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
}

// A minimised dialog shows its icon in the middle of its client area.
bool UiWindow::PaintMinimised() {
    if (!IsIconic(hwnd) || !m_icon) return false;
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(hwnd, &ps);
    SendMessageW(hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(hwnd, &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, m_icon);
    EndPaint(hwnd, &ps);
    return true;
}

INT_PTR CALLBACK UiWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    UiWindow* self;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<UiWindow*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->hwnd = hwnd;
        g_running.push_back(hwnd);
    } else {
        self = reinterpret_cast<UiWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    if (!self) return FALSE;
    if (message == WM_DESTROY) {
        g_running.erase(std::remove(g_running.begin(), g_running.end(), hwnd), g_running.end());
        return FALSE;
    }
    return self->Handle(message, wParam, lParam);
}

INT_PTR UiWindow::Handle(UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            // TRUE: the dialog manager puts the focus on the first tab stop.
            return m_events.Created(this) ? TRUE : FALSE;
        case WM_COMMAND:
            // Buttons, Enter and Escape; the combo box's notifications carry other codes.
            if (HIWORD(wParam) != BN_CLICKED) return FALSE;
            return m_events.Command(LOWORD(wParam)) ? TRUE : FALSE;
        case WM_CLOSE:
            // The window's close is Escape's IDCANCEL, at once.
            m_events.Command(IDCANCEL);
            return TRUE;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of a window menu command
            // itself, so an entry is known by the rest of its id.
            for (unsigned id : m_sysCommands) {
                if ((wParam & 0xFFF0) == (id & 0xFFF0)) {
                    m_events.SysCommand(id);
                    return TRUE;
                }
            }
            return FALSE;  // Move, Close and the rest: the system's handling
        case WM_PAINT:
            return PaintMinimised() ? TRUE : FALSE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(m_icon);
        default:
            return FALSE;
    }
}

// ---------------------------------------------------------------------------

void UiRunApplication(int, char**, const std::string&, const std::function<void()>& body) {
    // The progress dialog's bar is a common control.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    body();
}

int UiRunModal(const DlgTemplate& tmpl, UiWindow* owner, UiEvents& events) {
    UiWindow window(events);
    const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(tmpl.id),
                                           owner ? owner->hwnd : TopWindow(), UiWindow::Proc,
                                           reinterpret_cast<LPARAM>(&window));
    return result == -1 ? IDCANCEL : static_cast<int>(result);
}

void UiEndModal(UiWindow* window, int code) {
    EndDialog(window->hwnd, code);
}

void UiSetTitle(UiWindow* window, const std::string& text) {
    const std::wstring caption = WideFromUtf8(text);
    SetWindowTextW(window->hwnd, caption.c_str());
    // A screen reader names a control by its window text, which a progress
    // bar never draws: the template's placeholder gives way to the caption.
    EnumChildWindows(
        window->hwnd,
        [](HWND child, LPARAM name) -> BOOL {
            wchar_t cls[32] = L"";
            GetClassNameW(child, cls, 32);
            if (lstrcmpiW(cls, PROGRESS_CLASSW) == 0)
                SetWindowTextW(child, reinterpret_cast<const wchar_t*>(name));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(caption.c_str()));
}

void UiSetIcon(UiWindow* window, int iconId) {
    window->SetIcon(iconId);
}

void UiAppendSysMenu(UiWindow* window, unsigned id, const std::string& text) {
    window->AppendSysMenu(id, text);
}

UiControl* UiFindControl(UiWindow* window, int id) {
    return window->Find(id);
}

bool UiGetCheck(UiControl* control) {
    return SendMessageW(control->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void UiSetCheck(UiControl* control, bool checked) {
    SendMessageW(control->hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// The combo box keeps its entries sorted itself (CBS_SORT in the template).
int UiComboAdd(UiControl* control, const std::string& text) {
    const LRESULT index = SendMessageW(control->hwnd, CB_ADDSTRING, 0,
                                       reinterpret_cast<LPARAM>(WideFromUtf8(text).c_str()));
    return index < 0 ? -1 : static_cast<int>(index);
}

int UiComboCount(UiControl* control) {
    return static_cast<int>(SendMessageW(control->hwnd, CB_GETCOUNT, 0, 0));
}

int UiComboSelection(UiControl* control) {
    const LRESULT selected = SendMessageW(control->hwnd, CB_GETCURSEL, 0, 0);
    return selected < 0 ? -1 : static_cast<int>(selected);
}

void UiComboSelect(UiControl* control, int index) {
    SendMessageW(control->hwnd, CB_SETCURSEL, index, 0);
}

std::string UiComboText(UiControl* control, int index) {
    const LRESULT length = SendMessageW(control->hwnd, CB_GETLBTEXTLEN, index, 0);
    if (length < 0) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(control->hwnd, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    return Utf8FromWide(text.c_str());
}

// PBM_SETRANGE holds 16-bit bounds; a transfer's range never goes past 65,535.
// The bar clamps positions itself.
void UiProgressSetRange(UiControl* control, int lower, int upper) {
    SendMessageW(control->hwnd, PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
}

int UiProgressPos(UiControl* control) {
    return static_cast<int>(SendMessageW(control->hwnd, PBM_GETPOS, 0, 0));
}

void UiProgressSetPos(UiControl* control, int position) {
    SendMessageW(control->hwnd, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void UiMessageBox(UiWindow* owner, const std::string& text, MsgIcon icon, const std::string&) {
    // The caption is the program's name: its file name without the extension.
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name.erase(0, name.find_last_of(L"\\/:") + 1);
    if (const size_t dot = name.rfind(L'.'); dot != std::wstring::npos) name.erase(dot);
    const UINT style = icon == MsgIcon::Error         ? MB_ICONERROR
                       : icon == MsgIcon::Information ? MB_ICONINFORMATION
                                                      : 0u;
    MessageBoxW(owner ? owner->hwnd : TopWindow(), WideFromUtf8(text).c_str(), name.c_str(),
                MB_OK | style);
}

bool UiFileDialog(bool open, const std::string& title, const std::vector<UiFileFilter>& filters,
                  bool overwritePrompt, std::string& path) {
    // The NUL-separated list the system reads, ended by an empty entry.
    std::wstring filter;
    for (const UiFileFilter& f : filters) {
        filter += WideFromUtf8(f.label) + L'\0';
        filter += WideFromUtf8(f.pattern) + L'\0';
    }
    filter += L'\0';
    const std::wstring caption = WideFromUtf8(title);
    // The wide dialogs: the ANSI ones hand back a name outside the system's
    // code page with "?" in place of what it can't hold.
    wchar_t file[MAX_PATH] = L"";

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = TopWindow();
    ofn.lpstrFilter = filters.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrTitle = caption.empty() ? nullptr : caption.c_str();
    // No default extension, and none of the flags that demand an existing
    // file: a typed name comes back as typed.
    ofn.Flags = OFN_EXPLORER | (overwritePrompt ? static_cast<DWORD>(OFN_OVERWRITEPROMPT) : 0u);
    const BOOL chosen = open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
    if (!chosen) return false;
    path = Utf8FromWide(file);
    return true;
}

// ---------------------------------------------------------------------------
// The wake-up: a message posted to a message-only window of the
// user-interface thread, which every modal loop there dispatches.

namespace {

constexpr UINT kWakeMessage = WM_APP;
HWND g_wake = nullptr;

LRESULT CALLBACK WakeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kWakeMessage) return DefWindowProcW(hwnd, message, wParam, lParam);
    UiRunPosted();
    return 0;
}

}  // namespace

void UiInitWake() {
    if (g_wake) return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = WakeProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"pelmora-ui-wake";
    RegisterClassW(&wc);
    g_wake = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
}

void UiWake() {
    PostMessageW(g_wake, kWakeMessage, 0, 0);
}
