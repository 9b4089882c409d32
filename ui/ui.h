// Our dialog layer: the few pieces of a dialog framework that pelmora's windows
// stand on. A dialog is described by a template (plain data), runs modally,
// exchanges data with its controls through DDX_* helpers and reports to the
// user through message boxes. The classes are implemented once (ui/*.cpp)
// over a narrow private interface to the toolkit (ui/backend.h), which each
// backend implements in its own folder (ui/qt/, ui/win32/); nothing here
// names the toolkit.
//
// Threads: everything runs on the user-interface thread, with two exceptions
// that a transfer worker needs: CProgressCtrl's calls may come from any thread
// and return only after the user-interface thread has carried them out, and
// CDialog::PostClose may come from any thread and only queues the close.
//
// Test hooks: every control's widget carries its ID as its object name ("1",
// "1000", ...; IDC_STATIC controls have none) and every dialog window its
// template ID ("102", ...).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ui/msgicon.h"

enum : int {
    IDOK = 1,
    IDCANCEL = 2,
    IDC_STATIC = -1,
};

// Control kinds a template can hold.
enum class CtlKind {
    PushButton,
    DefPushButton,    // the default button: Enter presses it
    ComboDropSorted,  // drop-down list, entries kept sorted as text
    Static,           // a line of text
    Radio,            // automatic radio button
    GroupBox,         // a frame; takes no input
    Progress,         // progress bar
    Icon,             // an application icon; text holds its number, such as "128"
};

enum : unsigned {
    CTL_GROUP = 1u << 0,    // starts a group (ends the radio group before it)
    CTL_TABSTOP = 1u << 1,  // reached with Tab; tab order is template order
    CTL_VCENTER = 1u << 2,  // static text centred vertically
    // Static text that shows an & as it is rather than as a mnemonic (the
    // Qt backend's labels always do).
    CTL_NOPREFIX = 1u << 3,
};

enum : unsigned {
    DLG_SYSMENU = 1u << 0,  // the window has a window menu and a close box
    // The program's main window. On Windows it has a taskbar button and a
    // sunken client edge of its own and shows as soon as it is made.
    DLG_MAINWINDOW = 1u << 1,
};

// Positions and sizes are in dialog units: a quarter of the font's average
// character width horizontally, an eighth of its height vertically.
//
// A radio group is one tab stop: CTL_TABSTOP on its first button makes it
// one, and Tab then lands on the checked button; the arrow keys move within
// the group, round from its last button to its first, and check the button
// they reach.
struct CtlTemplate {
    int id;
    CtlKind kind;
    const char* text;
    int x, y, cx, cy;
    unsigned flags;
    // What a screen reader calls a control that shows no text of its own (a
    // frame without a caption); null for none. The Windows frame has no
    // such name: its only name is its caption, which would show.
    const char* accName = nullptr;
    // A label's control (its id), which the label names for a screen
    // reader; 0 for none. On Windows a label names the control after it.
    int labelFor = 0;
};

struct DlgTemplate {
    int id;
    const char* caption;
    int cx, cy;
    const char* fontName;
    int fontPoints;
    unsigned style;
    const CtlTemplate* controls;
    int controlCount;
};

class CDialog;
class UiWindow;    // the backend's window of a running dialog
struct UiControl;  // the backend's handle of one control

struct CDataExchange {
    bool m_bSaveAndValidate;  // true: controls -> members; false: members -> controls
    CDialog* m_pDlgWnd;
};

// A control object that DDX_Control binds to a control of a running dialog.
// It is unbound again when the dialog's window goes.
class CCtl {
public:
    bool IsBound() const { return m_pCtl != nullptr; }

protected:
    UiControl* m_pCtl = nullptr;
    friend class CDialog;
    friend void DDX_Control(CDataExchange* pDX, int id, CCtl& control);
};

// Sorted drop-down list.
class CComboBox : public CCtl {
public:
    int AddString(const char* text);  // sorted insert as text, duplicates kept; returns its index
    int GetCount() const;
    int SetCurSel(int index);  // -1 clears the selection; returns index or -1
    int GetCurSel() const;     // -1 when nothing is selected
    std::string GetLBText(int index) const;
};

// Progress bar. Callable from any thread: from another thread than the
// user-interface thread each call waits until that thread has handled it.
class CProgressCtrl : public CCtl {
public:
    void SetRange(int lower, int upper);
    int GetPos() const;
    int SetPos(int position);  // returns the previous position
};

class CDialog {
public:
    explicit CDialog(const DlgTemplate& tmpl, CDialog* parent = nullptr);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Creates the window (owned by the parent, or else by the active modal
    // window), runs OnInitDialog and the modal loop; returns EndDialog's code.
    int DoModal();
    void EndDialog(int result);

    // Runs DoDataExchange; save: controls to members.
    bool UpdateData(bool save = true);

    void SetWindowText(const char* text);
    void SetIcon(int iconId);

    // A modal message box owned by this dialog, with an OK button only; its
    // caption is the application's name. detail, when not empty, says why
    // below the text where the platform's message box has room for it (on
    // Linux; the Windows box shows the text alone). Returns IDOK.
    int MessageBox(const char* text, MsgIcon icon, const std::string& detail = "");

    // From any thread: queues a call of OnClose on the user-interface thread
    // and returns at once.
    void PostClose();

    // Appends to the window menu (on Linux the dialog's context menu, as the
    // window manager owns the real one): a separator when text is null, else an
    // entry that calls OnSysCommand(id).
    void AppendSysMenu(unsigned id, const char* text);

    int GetTemplateId() const { return m_tmpl.id; }

protected:
    // Base: the first data exchange (UpdateData(false)); true puts the focus
    // on the first tab stop.
    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();      // button 1 and Enter. Base: EndDialog(IDOK)
    virtual void OnCancel();  // button 2, Escape, the window's close. Base: EndDialog(IDCANCEL)
    virtual void OnClose();   // PostClose. Base: OnCancel()
    virtual void OnSysCommand(unsigned id);

private:
    class Events;  // what the running window reports, turned into the handlers above
    friend void DDX_Control(CDataExchange* pDX, int id, CCtl& control);
    friend void DDX_Radio(CDataExchange* pDX, int id, int& value);
    friend void DDX_CBString(CDataExchange* pDX, int id, std::string& value);

    const DlgTemplate& m_tmpl;
    CDialog* m_pParent;
    std::string m_strCaption;
    int m_nIcon = 0;
    std::vector<std::pair<unsigned, std::string>> m_sysMenu;  // id 0 and "" for a separator
    UiWindow* m_pWnd = nullptr;                               // only while DoModal runs
    std::vector<CCtl*> m_bound;  // the control objects DDX_Control bound in this run
};

void DDX_Control(CDataExchange* pDX, int id, CCtl& control);
// The index of the checked button among the radio buttons of the group that
// starts at control id (-1 when none is checked); loading checks the button
// at the index and clears the others.
void DDX_Radio(CDataExchange* pDX, int id, int& value);
// The text of the selected entry ("" when none); loading selects the first
// entry equal to the value, if any.
void DDX_CBString(CDataExchange* pDX, int id, std::string& value);

enum : unsigned {
    OFN_OVERWRITEPROMPT = 0x2,
};

// A file dialog. The filter is "label|pattern|label|pattern||"; its first entry
// is preselected. Open dialogs accept the name of a missing file (opening it is
// the caller's business); a save dialog with OFN_OVERWRITEPROMPT asks before an
// existing file is chosen. A name typed without an extension is used as typed.
class CFileDialog {
public:
    CFileDialog(bool openFileDialog, const char* filter, const char* title, unsigned flags = 0);
    int DoModal();  // IDOK for a choice, IDCANCEL otherwise
    std::string GetPathName() const { return m_strPath; }

private:
    bool m_bOpen;
    std::string m_strFilter;
    std::string m_strTitle;
    unsigned m_nFlags;
    std::string m_strPath;
};

// The application: Run makes the toolkit's application object, runs
// InitInstance and returns the exit code (0).
class CWinApp {
public:
    virtual ~CWinApp() = default;
    virtual bool InitInstance() = 0;
    int Run(int argc, char** argv);

protected:
    // The name of the program's desktop entry without ".desktop" (null: none),
    // by which the desktop matches its windows to their launcher and icon.
    const char* m_pszDesktopId = nullptr;
};
