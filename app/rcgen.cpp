// Writes pelmora.exe's resource script from the one description of the
// window: the dialog templates and the About entry's text (templates.cpp),
// the identifiers (resource.h) and the program's name and version (version.h,
// from CMakeLists.txt's project()). The Linux window is built from the
// templates themselves, the Windows one from this script, so the two can't
// drift apart. pelmora-cli.exe's script, the icon and a version block from
// the same facts, comes with it. Built for the build machine and run by the
// Windows build:
//
//   pelmora-rcgen ICON-FILE WINDOW-OUTPUT CLI-OUTPUT
//
// What the templates don't say is Win32's alone and lives here: the window
// styles, the controls' classes and styles, the language and the version
// block's layout.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/resource.h"
#include "app/version.h"
#include "ui/ui.h"

namespace {

struct Named {
    const char* name;
    int value;
};

#define PELMORA_NAMED(id) \
    { #id, id }

// The identifiers the script names, all of resource.h's; IDOK and IDCANCEL
// come from <windows.h>.
#define PELMORA_RESOURCE_NAMED(name, value) PELMORA_NAMED(name),
const Named kDefines[] = {PELMORA_RESOURCE_IDS(PELMORA_RESOURCE_NAMED)};
#undef PELMORA_RESOURCE_NAMED
const Named kSystemIds[] = {PELMORA_NAMED(IDOK), PELMORA_NAMED(IDCANCEL)};

#undef PELMORA_NAMED

// Written in this order, the order the script has always had.
const DlgTemplate* const kDialogs[] = {&kMainTemplate, &kAboutTemplate, &kProgressTemplate};

// How the script names an identifier of a kind (its prefix: "IDC_" for a
// control, "IDD_" for a dialog, ...).
std::string Id(int value, const std::string& prefix) {
    if (prefix == "IDC_") {
        if (value == IDC_STATIC) return "IDC_STATIC";
        for (const Named& n : kSystemIds)
            if (n.value == value) return n.name;
    }
    for (const Named& n : kDefines)
        if (n.value == value && std::string(n.name).rfind(prefix, 0) == 0) return n.name;
    return std::to_string(value);
}

// A string literal of the script: quotes are doubled, backslashes escaped.
std::string Quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '"') out += '"';
        if (*p == '\\') out += '\\';
        out += *p;
    }
    return out + '"';
}

// The style clause of a control statement: the bits wanted, and NOT for a
// bit the statement's keyword sets by itself that isn't wanted.
std::string Style(std::vector<std::string> wanted, const std::vector<std::string>& keywordSets) {
    for (const std::string& bit : keywordSets) {
        bool keep = false;
        for (const std::string& w : wanted) keep = keep || w == bit;
        if (!keep) wanted.push_back("NOT " + bit);
    }
    std::string clause;
    for (const std::string& w : wanted) clause += (clause.empty() ? ", " : " | ") + w;
    return clause;
}

std::string Rect(const CtlTemplate& c) {
    std::ostringstream out;
    out << c.x << ", " << c.y << ", " << c.cx << ", " << c.cy;
    return out.str();
}

// One control statement, its keyword padded to the width the script's
// columns have.
void Statement(std::ostream& out, std::string keyword, const std::string& fields) {
    keyword.resize(std::max<size_t>(keyword.size(), 15), ' ');
    out << "    " << keyword << ' ' << fields << '\n';
}

void WriteControl(std::ostream& out, const CtlTemplate& c) {
    std::vector<std::string> wanted;
    if (c.flags & CTL_GROUP) wanted.push_back("WS_GROUP");
    if (c.flags & CTL_TABSTOP) wanted.push_back("WS_TABSTOP");
    const std::string id = Id(c.id, "IDC_");
    const std::string text = Quoted(c.text);
    // Every statement sets WS_CHILD | WS_VISIBLE; the keywords given a list
    // below set those style bits too.
    switch (c.kind) {
        case CtlKind::PushButton:
        case CtlKind::DefPushButton:
            Statement(out, c.kind == CtlKind::PushButton ? "PUSHBUTTON" : "DEFPUSHBUTTON",
                      text + ", " + id + ", " + Rect(c) + Style(wanted, {"WS_TABSTOP"}));
            break;
        case CtlKind::ComboDropSorted:
            wanted.insert(wanted.begin(), {"CBS_DROPDOWNLIST", "CBS_SORT", "WS_VSCROLL"});
            Statement(out, "COMBOBOX", id + ", " + Rect(c) + Style(wanted, {}));
            break;
        case CtlKind::Static:
            if (c.flags & CTL_NOPREFIX) wanted.insert(wanted.begin(), "SS_NOPREFIX");
            if (c.flags & CTL_VCENTER) wanted.insert(wanted.begin(), "SS_CENTERIMAGE");
            Statement(out, "LTEXT",
                      text + ", " + id + ", " + Rect(c) + Style(wanted, {"WS_GROUP"}));
            break;
        case CtlKind::Radio:
            wanted.insert(wanted.begin(), "BS_AUTORADIOBUTTON");
            Statement(out, "CONTROL",
                      text + ", " + id + ", \"Button\"" + Style(wanted, {}) + ", " + Rect(c));
            break;
        case CtlKind::GroupBox:
            Statement(out, "GROUPBOX", text + ", " + id + ", " + Rect(c) + Style(wanted, {}));
            break;
        case CtlKind::Progress:
            wanted.insert(wanted.begin(), {"WS_BORDER", "PBS_SMOOTH"});
            Statement(
                out, "CONTROL",
                text + ", " + id + ", \"msctls_progress32\"" + Style(wanted, {}) + ", " + Rect(c));
            break;
        case CtlKind::Icon:
            // The text is the icon's number, written bare so that it stays one.
            wanted.insert(wanted.begin(), "SS_ICON");
            Statement(out, "CONTROL",
                      Id(std::stoi(c.text), "IDR_") + ", " + id + ", \"Static\"" +
                          Style(wanted, {}) + ", " + Rect(c));
            break;
    }
}

// The main window is an extended template with a taskbar button and a sunken
// edge of its own, shown as it is made; the others are classic modal frames.
void WriteDialog(std::ostream& out, const DlgTemplate& t) {
    const bool main = t.style & DLG_MAINWINDOW;
    out << Id(t.id, "IDD_") << (main ? " DIALOGEX" : " DIALOG") << " 0, 0, " << t.cx << ", " << t.cy
        << '\n';
    out << "STYLE DS_MODALFRAME | DS_SETFONT | WS_POPUP" << (main ? " | WS_VISIBLE" : "")
        << " | WS_CAPTION" << ((t.style & DLG_SYSMENU) ? " | WS_SYSMENU" : "") << '\n';
    if (main) out << "EXSTYLE WS_EX_APPWINDOW | WS_EX_CLIENTEDGE\n";
    if (t.caption && *t.caption) out << "CAPTION " << Quoted(t.caption) << '\n';
    out << "FONT " << t.fontPoints << ", " << Quoted(t.fontName) << (main ? ", 0, 0, 0x1" : "")
        << '\n';
    out << "BEGIN\n";
    for (int i = 0; i < t.controlCount; ++i) WriteControl(out, t.controls[i]);
    out << "END\n\n";
}

// What tells the two programs' version blocks apart: the name, the file's
// name and the language of the program's own words (the window's are
// Japanese, pelmora-cli's English).
struct Program {
    std::string name;
    std::string fileName;
    const char* block;        // the StringFileInfo block: language and code page (UTF-16)
    const char* translation;  // the same for VarFileInfo
};

const Program kWindow = {PELMORA_NAME, PELMORA_NAME ".EXE", "041104b0", "0x411, 1200"};
const Program kCli = {PELMORA_NAME "-cli", PELMORA_NAME "-cli.exe", "040904b0", "0x409, 1200"};

void WriteVersion(std::ostream& out, const Program& program) {
    std::ostringstream numbers;
    numbers << PELMORA_VERSION_MAJOR << ", " << PELMORA_VERSION_MINOR << ", "
            << PELMORA_VERSION_PATCH << ", " << PELMORA_VERSION_TWEAK;
    const std::string version = numbers.str();
    const std::string description = program.name + ": " + kProgramDescription;
    out << "VS_VERSION_INFO VERSIONINFO\n"
        << " FILEVERSION " << version << "\n"
        << " PRODUCTVERSION " << version << "\n"
        << " FILEFLAGSMASK VS_FFI_FILEFLAGSMASK\n"
        << " FILEFLAGS 0x0L\n"
        << " FILEOS VOS_NT_WINDOWS32\n"
        << " FILETYPE VFT_APP\n"
        << " FILESUBTYPE VFT2_UNKNOWN\n"
        << "BEGIN\n"
        << "    BLOCK \"StringFileInfo\"\n"
        << "    BEGIN\n"
        << "        BLOCK \"" << program.block << "\"\n"
        << "        BEGIN\n"
        << "            VALUE \"FileDescription\", " << Quoted(description.c_str()) << "\n"
        << "            VALUE \"FileVersion\", " << Quoted(version.c_str()) << "\n"
        << "            VALUE \"InternalName\", " << Quoted(program.name.c_str()) << "\n"
        << "            VALUE \"OriginalFilename\", " << Quoted(program.fileName.c_str()) << "\n"
        << "            VALUE \"ProductName\", " << Quoted(PELMORA_NAME) << "\n"
        << "            VALUE \"ProductVersion\", " << Quoted(version.c_str()) << "\n"
        << "        END\n"
        << "    END\n"
        << "    BLOCK \"VarFileInfo\"\n"
        << "    BEGIN\n"
        << "        VALUE \"Translation\", " << program.translation << "\n"
        << "    END\n"
        << "END\n";
}

std::string WindowScript(const char* icon) {
    std::ostringstream out;
    out << "// pelmora's Windows resources, written by app/rcgen.cpp from app/templates.cpp,\n"
           "// app/resource.h and the project's version: change those, not this file.\n"
           "#pragma code_page(65001)\n\n"
           "#include <windows.h>\n"
           "#include <commctrl.h>\n\n"
           "#define IDC_STATIC (-1)\n";
    for (const Named& n : kDefines) out << "#define " << n.name << ' ' << n.value << '\n';
    out << "\nLANGUAGE LANG_JAPANESE, SUBLANG_DEFAULT\n\n";
    out << Id(IDR_MAINFRAME, "IDR_") << " ICON " << Quoted(icon) << "\n\n";
    for (const DlgTemplate* t : kDialogs) WriteDialog(out, *t);
    out << "STRINGTABLE\nBEGIN\n    " << Id(IDS_ABOUTBOX, "IDS_") << "    "
        << Quoted(kAboutMenuText) << "\nEND\n\n";
    WriteVersion(out, kWindow);
    return out.str();
}

// The icon under the window's number, so that Explorer shows both programs
// alike, and the version block.
std::string CliScript(const char* icon) {
    std::ostringstream out;
    out << "// pelmora-cli's Windows resources, written by app/rcgen.cpp from the project's\n"
           "// version: change that, not this file.\n"
           "#pragma code_page(65001)\n\n"
           "#include <windows.h>\n\n"
           "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\n\n";
    out << IDR_MAINFRAME << " ICON " << Quoted(icon) << "\n\n";
    WriteVersion(out, kCli);
    return out.str();
}

bool Write(const char* path, const std::string& script) {
    std::ofstream file(path, std::ios::binary);
    file << script;
    file.close();
    if (!file) std::cerr << "pelmora-rcgen: can't write " << path << '\n';
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: pelmora-rcgen ICON-FILE WINDOW-OUTPUT CLI-OUTPUT\n";
        return 64;
    }
    const bool window = Write(argv[2], WindowScript(argv[1]));
    const bool cli = Write(argv[3], CliScript(argv[1]));
    return window && cli ? 0 : 1;
}
