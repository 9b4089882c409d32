// Identifiers of the window's templates, strings, icon, controls and commands.
#pragma once

// Each identifier once, with its number. The list form lets the resource
// script's generator (rcgen.cpp) write them out by name from this same list.
// clang-format off
#define PELMORA_RESOURCE_IDS(X) \
    X(IDD_ABOUTBOX, 100)        \
    X(IDS_ABOUTBOX, 101)        \
    X(IDD_MAIN_DIALOG, 102)     \
    X(IDR_MAINFRAME, 128)       \
    X(IDD_PROGRESS, 129)        \
    X(IDC_COMBO_PORT, 1000)     \
    X(IDC_PROGRESS, 1002)       \
    X(IDC_RADIO_DOWNLOAD, 1004) \
    X(IDC_RADIO_UPLOAD, 1005)   \
    X(IDC_RADIO_UPDATE, 1006)
// clang-format on

enum : int {
#define PELMORA_RESOURCE_ID(name, value) name = value,
    PELMORA_RESOURCE_IDS(PELMORA_RESOURCE_ID)
#undef PELMORA_RESOURCE_ID
};

enum : unsigned {
    IDM_ABOUTBOX = 0x0010,
};

struct DlgTemplate;

// The dialog templates and the one string, as data (templates.cpp).
extern const DlgTemplate kMainTemplate;
extern const DlgTemplate kAboutTemplate;
extern const DlgTemplate kProgressTemplate;
extern const char* const kAboutMenuText;  // IDS_ABOUTBOX
// The progress dialog's caption for an operation (OP_*); "" for an unknown code.
const char* ProgressCaption(int operation);
// The title of the file dialog an operation asks for its file with; "" for
// an unknown code.
const char* FileDialogTitle(int operation);
// What the program is, in the About box (and on Windows the version block).
extern const char kProgramDescription[];
