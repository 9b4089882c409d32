// Identifiers of the window's templates, strings, icon, controls and commands.
#pragma once

enum : int {
    IDD_ABOUTBOX = 100,
    IDS_ABOUTBOX = 101,
    IDD_MAIN_DIALOG = 102,
    IDR_MAINFRAME = 128,
    IDD_PROGRESS = 129,

    IDC_COMBO_PORT = 1000,
    IDC_PROGRESS = 1002,
    IDC_RADIO_DOWNLOAD = 1004,
    IDC_RADIO_UPLOAD = 1005,
    IDC_RADIO_UPDATE = 1006,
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
// What the program is, in the About box (and on Windows the version block).
extern const char kProgramDescription[];
