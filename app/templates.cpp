// The window's dialog templates, in dialog units: the main dialog, the About
// box and the progress dialog, with the progress dialog's captions. The page
// (web/pelmora_web.cpp) takes its texts from here too.
#include <iterator>

#include "app/resource.h"
#include "app/version.h"
#include "transfer/transfer.h"
#include "ui/ui.h"

const char kProgramDescription[] = "TX model data and firmware tool";

namespace {

const char kDialogFont[] = "ＭＳ Ｐゴシック";

// In tab order. The radio buttons form one group from IDC_RADIO_DOWNLOAD to
// the first frame, which starts a group of its own so that the arrow keys
// stay on the three; the group is one tab stop, at the checked button. The
// frames have no caption on screen; the operations' one has a name for
// screen readers.
const CtlTemplate kMainControls[] = {
    {IDOK, CtlKind::DefPushButton, "Start", 7, 129, 45, 14, CTL_TABSTOP},
    {IDCANCEL, CtlKind::PushButton, "Exit", 54, 129, 45, 14, CTL_TABSTOP},
    {IDC_COMBO_PORT, CtlKind::ComboDropSorted, nullptr, 45, 15, 45, 55, CTL_TABSTOP},
    // The label's box runs up to the list: "COM Port" fills 30 units at 96
    // dots an inch, and its letters grow a little more than the units do at
    // larger scales (at 192 they were cut to "COM Por").
    {IDC_STATIC, CtlKind::Static, "COM Port", 10, 15, 34, 15, CTL_GROUP | CTL_VCENTER, nullptr,
     IDC_COMBO_PORT},
    {IDC_RADIO_DOWNLOAD, CtlKind::Radio, "Data Transfer (TX->PC)", 10, 55, 85, 15,
     CTL_GROUP | CTL_TABSTOP},
    {IDC_RADIO_UPLOAD, CtlKind::Radio, "Data Transfer (PC->TX)", 10, 75, 85, 15, 0},
    {IDC_RADIO_UPDATE, CtlKind::Radio, "Software Update", 10, 95, 80, 15, 0},
    {IDC_STATIC, CtlKind::GroupBox, nullptr, 5, 5, 95, 30, CTL_GROUP},
    {IDC_STATIC, CtlKind::GroupBox, nullptr, 5, 40, 95, 81, 0, "Operation"},
};

const CtlTemplate kAboutControls[] = {
    {IDC_STATIC, CtlKind::Icon, "128", 11, 17, 20, 20, 0},
    {IDC_STATIC, CtlKind::Static, "pelmora Version " PELMORA_VERSION_SHORT, 40, 10, 119, 8,
     CTL_GROUP | CTL_NOPREFIX},
    {IDC_STATIC, CtlKind::Static, kProgramDescription, 40, 25, 119, 8, CTL_GROUP},
    {IDOK, CtlKind::DefPushButton, "OK", 178, 7, 50, 14, CTL_GROUP | CTL_TABSTOP},
};

const CtlTemplate kProgressControls[] = {
    {IDOK, CtlKind::DefPushButton, "Cancel", 70, 25, 45, 14, CTL_TABSTOP},
    {IDC_PROGRESS, CtlKind::Progress, "Progress1", 5, 10, 175, 10, 0},
};

}  // namespace

const DlgTemplate kMainTemplate = {
    IDD_MAIN_DIALOG,
    "pelmora",
    106,
    150,
    kDialogFont,
    9,
    DLG_SYSMENU | DLG_MAINWINDOW,
    kMainControls,
    static_cast<int>(std::size(kMainControls)),
};

const DlgTemplate kAboutTemplate = {
    IDD_ABOUTBOX,
    "pelmoraのﾊﾞｰｼﾞｮﾝ情報",
    235,
    55,
    kDialogFont,
    9,
    DLG_SYSMENU,
    kAboutControls,
    static_cast<int>(std::size(kAboutControls)),
};

// No window menu, so no close box: the worker decides when the dialog ends.
const DlgTemplate kProgressTemplate = {
    IDD_PROGRESS,
    "",
    183,
    49,
    kDialogFont,
    9,
    0,
    kProgressControls,
    static_cast<int>(std::size(kProgressControls)),
};

// The template has no caption of its own: it names the operation under way.
const char* ProgressCaption(int operation) {
    switch (operation) {
        case OP_MODEL_DOWNLOAD:
            return "model data downloading";
        case OP_MODEL_UPLOAD:
            return "model data uploading";
        case OP_FIRMWARE_UPDATE:
            return "software updating";
        default:
            return "";
    }
}

const char* FileDialogTitle(int operation) {
    switch (operation) {
        case OP_MODEL_DOWNLOAD:
        case OP_MODEL_UPLOAD:
            return "Select model data";
        case OP_FIRMWARE_UPDATE:
            return "Select firmware data";
        default:
            return "";
    }
}

const char* const kAboutMenuText = "pelmora のﾊﾞｰｼﾞｮﾝ情報(&A)...";
