// The dialog layer's private interface to its toolkit. ui/*.cpp implement the
// public classes of ui.h once, over these calls; each backend (ui/qt/,
// ui/win32/) implements them for its toolkit and holds nothing else. Only the
// layer's own files include this.
//
// Threads: every call runs on the user-interface thread, apart from UiWake
// and the layer's UiPost and UiCall.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/ui.h"

// A running dialog's window and one control of it, as the backend keeps them.
// A control's handle stays valid while its window exists.
class UiWindow;
struct UiControl;

// What a running dialog's window reports to the layer.
class UiEvents {
public:
    // The window and its controls exist; nothing shows yet. True: the backend
    // puts the focus on the first tab stop.
    virtual bool Created(UiWindow* window) = 0;
    // Push button id was pressed; Enter presses the default button, Escape and
    // the window's close press IDCANCEL. Returns whether the dialog acted on it.
    virtual bool Command(int id) = 0;
    // An entry that UiAppendSysMenu added to the window menu was chosen.
    virtual void SysCommand(unsigned id) = 0;

protected:
    ~UiEvents() = default;
};

// ---- Backend: ui/qt/backend_qt.cpp, ui/win32/backend_win32.cpp ----

// Makes the toolkit's application object, runs body and tears it down again.
// desktopId (may be empty) is the name of the program's desktop entry without
// ".desktop", by which a desktop matches the windows to their launcher and
// icon (on Wayland the windows' app id).
void UiRunApplication(int argc, char** argv, const std::string& desktopId,
                      const std::function<void()>& body);

// Builds the template's dialog, owned by owner or, when that is null, by the
// running dialog on top; calls events.Created, then runs the modal loop unless
// UiEndModal came first. Returns UiEndModal's code (IDCANCEL when the window
// could not be made); the window is gone by then.
int UiRunModal(const DlgTemplate& tmpl, UiWindow* owner, UiEvents& events);
void UiEndModal(UiWindow* window, int code);

// The caption. It is also the name a screen reader gives the window's
// progress bar, which has no label of its own. A dialog is at least as wide
// as its caption needs, where the layout is the backend's.
void UiSetTitle(UiWindow* window, const std::string& text);
void UiSetIcon(UiWindow* window, int iconId);
// An entry of the window menu; "" is a separator.
void UiAppendSysMenu(UiWindow* window, unsigned id, const std::string& text);

// The control with the id; null when there is none.
UiControl* UiFindControl(UiWindow* window, int id);

// Radio buttons.
bool UiGetCheck(UiControl* control);
void UiSetCheck(UiControl* control, bool checked);

// Sorted drop-down lists. UiComboAdd inserts where the platform's sorted list
// puts the text and returns its index (-1 on failure); UiComboSelect(-1)
// clears the selection; UiComboText takes an index inside the list.
int UiComboAdd(UiControl* control, const std::string& text);
int UiComboCount(UiControl* control);
int UiComboSelection(UiControl* control);  // -1 when nothing is selected
void UiComboSelect(UiControl* control, int index);
std::string UiComboText(UiControl* control, int index);

// Progress bars. A position outside the range is clamped into it.
void UiProgressSetRange(UiControl* control, int lower, int upper);
int UiProgressPos(UiControl* control);
void UiProgressSetPos(UiControl* control, int position);

// A modal message box with an OK button, owned by owner or else by the
// running dialog on top; its caption is the application's name. detail
// (when not empty) goes below the text as the box's informative text where
// the toolkit has one; the Win32 box shows the text alone, as it always has.
void UiMessageBox(UiWindow* owner, const std::string& text, MsgIcon icon,
                  const std::string& detail);

struct UiFileFilter {
    std::string label;
    std::string pattern;
};
// A modal file dialog, the first filter preselected; a typed name comes back
// as typed. overwritePrompt: a save dialog asks before an existing file is
// chosen. False when the user chose nothing.
bool UiFileDialog(bool open, const std::string& title, const std::vector<UiFileFilter>& filters,
                  bool overwritePrompt, std::string& path);

// On the user-interface thread, once the toolkit's application exists:
// prepares UiWake. Repeated calls do nothing.
void UiInitWake();
// From any thread: has the user-interface thread call UiRunPosted soon, from
// whatever event loop runs there (modal loops and menus included).
void UiWake();

// ---- The layer's side of the calls from other threads: ui/uithread.cpp ----

// On the user-interface thread before any worker starts: remembers the thread
// and prepares the backend's wake-up.
void UiPostInit();
// From any thread: queues call for the user-interface thread; returns at once.
void UiPost(std::function<void()> call);
// From any thread: runs call on the user-interface thread and returns once it
// has run (at once when called there).
void UiCall(const std::function<void()>& call);
// For the backend, on the user-interface thread: runs the queued calls.
void UiRunPosted();
