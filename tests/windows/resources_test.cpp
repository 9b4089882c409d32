// pelmora.exe's resources: the dialog templates the Win32 window runs on must
// say what the template data (from which the Linux window is built) says,
// with the window styles, font and language block of the original; the About
// entry's text, the icon and the version block complete them.
// The dialog layer names IDOK and IDCANCEL as constants, which <windows.h>
// defines as macros: the layer's header has to come first.
// clang-format off
#include "app/resource.h"
#include "ui/ui.h"
#include <windows.h>
#include <commctrl.h>
// clang-format on
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tests/windows/exe_paths.h"

namespace {

// The language Load asks for. The value works out to 0x0411, the same language that opens the
// window program's version block, "041104b0".
const WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);

// The length is passed both times, so no terminator is counted and the result holds exactly the
// converted bytes. Empty text makes the first call return 0 and gives an empty string. wchar_t is
// 16 bits on Windows, so copying unit by unit keeps surrogate pairs whole.
std::string Utf8(const std::u16string& text) {
    const std::wstring wide(text.begin(), text.end());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// Reads a dialog template, classic or extended, word by word.
class Reader {
public:
    // The reader only borrows the bytes and knows no length: they must hold a whole template and
    // stay alive while it reads.
    explicit Reader(const BYTE* p) : base_(p), p_(p) {}
    WORD Word() { return Take<WORD>(); }
    DWORD Dword() { return Take<DWORD>(); }
    short Short() { return Take<short>(); }
    BYTE Byte() { return Take<BYTE>(); }
    // Rounds up the offset from the template's start, not the address: offset 30 becomes 32, and
    // 32 stays 32.
    void AlignDword() { p_ = base_ + ((p_ - base_ + 3) & ~3); }
    // A name or ordinal: an ordinal comes back as its decimal text after '#'.
    std::string NameOrOrdinal() {
        // A first word of 0xFFFF announces an ordinal in the next word, so 0xFFFF, 0x0080 gives
        // "#128". A first word of 0 is an empty name and takes up just that one word.
        const WORD first = Word();
        if (first == 0xFFFF) return std::string("#").append(std::to_string(Word()));
        std::u16string text;
        for (WORD c = first; c; c = Word()) text += static_cast<char16_t>(c);
        return Utf8(text);
    }

private:
    template <typename T>
    T Take() {
        T v;
        // Copied rather than dereferenced, because a DWORD field may lie at an address that isn't
        // a multiple of four.
        std::memcpy(&v, p_, sizeof v);
        p_ += sizeof v;
        return v;
    }
    const BYTE* base_;
    const BYTE* p_;
};

// One control in the same shape from either template form. The class stays as the template gives
// it, name or "#" ordinal, until ClassOf turns it into a name.
struct Item {
    DWORD style, exStyle;
    int x, y, cx, cy, id;
    std::string cls, text;
};

// The defaults stand where a template is silent: a classic one has no weight or charset, so these
// stay 0 and -1, and without DS_SETFONT the font stays empty.
struct Dialog {
    bool extended = false;
    DWORD style = 0, exStyle = 0;
    int cx = 0, cy = 0;
    std::string caption, font;
    int points = 0, weight = 0, charset = -1;
    std::vector<Item> items;
};

// Walks the template strictly in order, since strings of varying length leave no fixed offsets.
// Fields no test needs are still read, because skipping one would shift everything after it.
Dialog Parse(const BYTE* p) {
    Reader r(p);
    Dialog d;
    // An extended template opens with the words 1 and 0xFFFF. A classic one opens with its style:
    // the About box's 0x80C800C0 has the low word 0x00C0, so the test fails at the first word.
    d.extended = r.Word() == 1 && r.Word() == 0xFFFF;
    // The probe has already consumed part of the style, so reading starts over.
    if (!d.extended) r = Reader(p);
    WORD count;
    if (d.extended) {
        r.Dword();  // help id
        d.exStyle = r.Dword();
        d.style = r.Dword();
    } else {
        // The classic form puts the style before the extended style; the extended form has them
        // the other way round.
        d.style = r.Dword();
        d.exStyle = r.Dword();
    }
    count = r.Word();
    // The dialog's x and y, which are not compared.
    r.Short();
    r.Short();
    d.cx = r.Short();
    d.cy = r.Short();
    r.NameOrOrdinal();  // menu
    r.NameOrOrdinal();  // class
    d.caption = r.NameOrOrdinal();
    // The font fields exist only with this style bit; reading them without it would eat into the
    // first control.
    if (d.style & DS_SETFONT) {
        d.points = r.Word();
        if (d.extended) {
            d.weight = r.Word();
            r.Byte();  // italic
            d.charset = r.Byte();
        }
        d.font = r.NameOrOrdinal();
    }
    for (WORD i = 0; i < count; ++i) {
        // Each control starts on a four-byte boundary, but the strings and extra bytes before it
        // can end anywhere.
        r.AlignDword();
        Item it{};
        if (d.extended) {
            r.Dword();  // help id
            it.exStyle = r.Dword();
            it.style = r.Dword();
        } else {
            it.style = r.Dword();
            it.exStyle = r.Dword();
        }
        it.x = r.Short();
        it.y = r.Short();
        it.cx = r.Short();
        it.cy = r.Short();
        // The ID is a DWORD in the extended form and a WORD in the classic one. Going through
        // short turns a classic 0xFFFF into -1, as the cast to int does for 0xFFFFFFFF.
        it.id = d.extended ? static_cast<int>(r.Dword()) : static_cast<short>(r.Word());
        it.cls = r.NameOrOrdinal();
        it.text = r.NameOrOrdinal();
        // The count of creation bytes to step over, so that the next control is found.
        const WORD extra = r.Word();
        for (WORD b = 0; b < extra; ++b) r.Byte();
        d.items.push_back(it);
    }
    return d;
}

// The control's class by name: a template may give the predefined ones as
// ordinals or spell them out.
std::string ClassOf(const Item& it) {
    std::string cls = it.cls == "#128"   ? "BUTTON"
                      : it.cls == "#130" ? "STATIC"
                      : it.cls == "#133" ? "COMBOBOX"
                                         : it.cls;
    // Window class names ignore case, so "Button" and "msctls_progress32" have to compare equal to
    // the capitals used here. An ordinal not listed above passes through as "#" and its number.
    CharUpperA(cls.data());
    return cls;
}

// What the layer would call this control.
CtlKind KindOf(const Item& it) {
    // A button's type is a number in the low four bits, not a set of flags, so it is compared
    // whole. Types not named below count as push buttons.
    const DWORD type = it.style & 0x0F;
    const std::string cls = ClassOf(it);
    if (cls == "BUTTON")
        return type == BS_DEFPUSHBUTTON     ? CtlKind::DefPushButton
               : type == BS_AUTORADIOBUTTON ? CtlKind::Radio
               : type == BS_GROUPBOX        ? CtlKind::GroupBox
                                            : CtlKind::PushButton;
    // Any combo box gets this kind; ControlStyles checks that it really is a sorted drop-down
    // list.
    if (cls == "COMBOBOX") return CtlKind::ComboDropSorted;
    if (cls == "STATIC")
        return (it.style & SS_TYPEMASK) == SS_ICON ? CtlKind::Icon : CtlKind::Static;
    // An unknown class fails the test here, but a kind is still returned so the comparison can go
    // on.
    EXPECT_EQ(cls, "MSCTLS_PROGRESS32");
    return CtlKind::Progress;
}

unsigned FlagsOf(const Item& it) {
    unsigned flags = 0;
    if (it.style & WS_GROUP) flags |= CTL_GROUP;
    if (it.style & WS_TABSTOP) flags |= CTL_TABSTOP;
    // The low style bits mean different things to different classes: 0x200 is SS_CENTERIMAGE on a
    // static but BS_RIGHT on a button. Hence the class test first.
    if (ClassOf(it) == "STATIC" && (it.style & SS_CENTERIMAGE)) flags |= CTL_VCENTER;
    if (ClassOf(it) == "STATIC" && (it.style & SS_NOPREFIX)) flags |= CTL_NOPREFIX;
    return flags;
}

class WinResources : public ::testing::Test {
protected:
    void SetUp() override {
        exe_ = BuiltExe(PELMORA_GUI_EXE);
        // Mapped as data, the program's code doesn't run and its imports aren't resolved, yet
        // resource calls accept the handle.
        module_ = LoadLibraryExA(exe_.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << exe_ << ": error " << GetLastError();
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp failed, and then there is no module to
        // free.
        if (module_) FreeLibrary(module_);
    }

    // The resource in the Japanese block; empty when it isn't there.
    std::vector<BYTE> Load(LPCSTR type, int id) {
        const HRSRC found = FindResourceExA(module_, type, MAKEINTRESOURCEA(id), kJapanese);
        if (!found) return {};
        const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module_, found)));
        // A copy, so the bytes don't depend on the module staying loaded. LockResource's pointer
        // needs no release.
        return {data, data + SizeofResource(module_, found)};
    }

    // The template's controls, as the layer's data describe them.
    void ExpectSameControls(const Dialog& d, const DlgTemplate& t) {
        EXPECT_EQ(d.caption, t.caption);
        EXPECT_EQ(d.cx, t.cx);
        EXPECT_EQ(d.cy, t.cy);
        EXPECT_EQ(d.font, t.fontName);
        EXPECT_EQ(d.points, t.fontPoints);
        EXPECT_EQ((d.style & WS_SYSMENU) != 0, (t.style & DLG_SYSMENU) != 0);
        // Stops this helper on a mismatch, before the loop could index past the parsed controls.
        ASSERT_EQ(d.items.size(), static_cast<size_t>(t.controlCount));
        for (int i = 0; i < t.controlCount; ++i) {
            const Item& it = d.items[i];
            const CtlTemplate& c = t.controls[i];
            SCOPED_TRACE(testing::Message()
                         << "control " << i << " (" << (c.text ? c.text : "") << ")");
            EXPECT_EQ(it.id, c.id);
            EXPECT_EQ(KindOf(it), c.kind);
            // The data give an icon's resource number as bare text, while the parser puts "#"
            // before an ordinal. A null text in the data stands for an empty one.
            EXPECT_EQ(it.text, c.kind == CtlKind::Icon ? std::string("#") + c.text
                               : c.text                ? c.text
                                                       : "");
            EXPECT_EQ(it.x, c.x);
            EXPECT_EQ(it.y, c.y);
            EXPECT_EQ(it.cx, c.cx);
            EXPECT_EQ(it.cy, c.cy);
            EXPECT_EQ(FlagsOf(it), c.flags);
            EXPECT_NE(it.style & WS_VISIBLE, 0u);
        }
    }

    std::string exe_;
    HMODULE module_ = nullptr;
};

}  // namespace

TEST_F(WinResources, DialogsMatchTheTemplateData) {
    const struct {
        const DlgTemplate& data;
        bool extended;
        // Compared as whole values, so an extra style bit fails as surely as a missing one.
        DWORD style, exStyle;
    } cases[] = {
        {kMainTemplate, true,
         WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
         WS_EX_APPWINDOW | WS_EX_CLIENTEDGE},
        {kAboutTemplate, false, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 0},
        {kProgressTemplate, false, WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "dialog " << c.data.id);
        const std::vector<BYTE> bytes = Load(MAKEINTRESOURCEA(5) /* RT_DIALOG */, c.data.id);
        // Parse needs a header to read, so a missing dialog must end the test here.
        ASSERT_FALSE(bytes.empty());
        const Dialog d = Parse(bytes.data());
        EXPECT_EQ(d.extended, c.extended);
        EXPECT_EQ(d.style, c.style);
        EXPECT_EQ(d.exStyle, c.exStyle);
        if (d.extended) {
            EXPECT_EQ(d.weight, 0);
            EXPECT_EQ(d.charset, DEFAULT_CHARSET);
        }
        ExpectSameControls(d, c.data);
    }
}

// The styles the template data can't hold.
TEST_F(WinResources, ControlStyles) {
    const Dialog main = Parse(Load(MAKEINTRESOURCEA(5), IDD_MAIN_DIALOG).data());
    ASSERT_EQ(main.items.size(), 9u);
    // The low 16 bits belong to the control's class; here they must be exactly 0x103. WS_VSCROLL
    // lies in the upper half and is checked by itself.
    EXPECT_EQ(main.items[2].style & 0xFFFF, DWORD{CBS_DROPDOWNLIST | CBS_SORT});
    EXPECT_NE(main.items[2].style & WS_VSCROLL, 0u);
    const Dialog about = Parse(Load(MAKEINTRESOURCEA(5), IDD_ABOUTBOX).data());
    ASSERT_EQ(about.items.size(), 4u);
    EXPECT_EQ(about.items[0].cx, 20);  // the icon keeps its template size
    EXPECT_NE(about.items[1].style & SS_NOPREFIX, 0u);
    const Dialog progress = Parse(Load(MAKEINTRESOURCEA(5), IDD_PROGRESS).data());
    ASSERT_EQ(progress.items.size(), 2u);
    // Comparing with the full mask demands both bits; a test for non-zero would pass with either
    // one.
    EXPECT_EQ(progress.items[1].style & (WS_BORDER | PBS_SMOOTH), DWORD{WS_BORDER | PBS_SMOOTH});
}

// String 101 is the system menu's About entry, the same text the window
// appends; the table block of 16 strings holds it at 101 % 16.
TEST_F(WinResources, AboutEntryText) {
    // Blocks are numbered from 1: 101 / 16 + 1 is block 7, which holds strings 96 to 111.
    const std::vector<BYTE> block =
        Load(MAKEINTRESOURCEA(6) /* RT_STRING */, IDS_ABOUTBOX / 16 + 1);
    ASSERT_FALSE(block.empty());
    const auto* p = reinterpret_cast<const char16_t*>(block.data());
    // A string is a length word followed by that many units, with no terminator. An unused slot is
    // a lone 0, so the step is 1 there. Five steps reach string 101.
    for (int i = 0; i < IDS_ABOUTBOX % 16; ++i) p += 1 + *p;
    EXPECT_EQ(Utf8(std::u16string(p + 1, *p)), kAboutMenuText);
    EXPECT_EQ(std::string(kAboutMenuText), "pelmora のﾊﾞｰｼﾞｮﾝ情報(&A)...");
}

// The two 16-colour images the window has always had come first, then the
// large ones of Explorer's views and the Start menu: 48 x 48 in 32-bit
// colour, and 256 x 256 (written as 0) as a PNG.
TEST_F(WinResources, IconImages) {
    const std::vector<BYTE> group = Load(MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, IDR_MAINFRAME);
    // A 6-byte header, with the image count in bytes 4 and 5, then 14 bytes for each image: 62
    // bytes for four.
    ASSERT_GE(group.size(), 6u + 4 * 14u);
    ASSERT_EQ(group[4] | group[5] << 8, 4);
    const struct {
        int size, colours, bits;
    } images[] = {{32, 16, 4}, {16, 16, 4}, {48, 0, 32}, {256, 0, 32}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(images[i].size);
        const BYTE* entry = group.data() + 6 + 14 * i;
        EXPECT_EQ(entry[0], images[i].size % 256);
        EXPECT_EQ(entry[1], images[i].size % 256);
        EXPECT_EQ(entry[2], images[i].colours);
        EXPECT_EQ(entry[6] | entry[7] << 8, images[i].bits);
        // The last two bytes of an entry are the ID of the RT_ICON resource that holds the image
        // itself.
        const std::vector<BYTE> image =
            Load(MAKEINTRESOURCEA(3) /* RT_ICON */, entry[12] | entry[13] << 8);
        ASSERT_GE(image.size(), 4u);
        if (images[i].size == 256)
            EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "\x89PNG");
        else
            EXPECT_EQ(image[0], 40);  // a BITMAPINFOHEADER
    }
    // Beyond the raw bytes, the system itself must be able to make an icon at these sizes.
    for (const int size : {16, 48, 256})
        EXPECT_NE(LoadImageA(module_, MAKEINTRESOURCEA(IDR_MAINFRAME), IMAGE_ICON, size, size, 0),
                  nullptr)
            << size;
}

// Both programs' version blocks, from the one version of CMakeLists.txt's
// project(), each in the language of its own words.
TEST(WinVersionResources, BothPrograms) {
    const struct {
        const char* exe;
        const char* block;
        const char* name;
        const char* fileName;
    } programs[] = {
        {PELMORA_GUI_EXE, "041104b0", "pelmora", "pelmora.EXE"},
        {PELMORA_CLI_EXE, "040904b0", "pelmora-cli", "pelmora-cli.exe"},
    };
    for (const auto& program : programs) {
        const std::string exe = BuiltExe(program.exe);
        SCOPED_TRACE(exe);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &ignored);
        ASSERT_GT(size, 0u);
        // VerQueryValueA hands out pointers into this buffer, so it has to outlive fixed and
        // value.
        std::vector<BYTE> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, info.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        // Each half packs two 16-bit numbers: 0x00010000 is 1.0 and 0x00000001 is 0.1, together
        // the 1, 0, 0, 1 of the strings below.
        EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
        EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
        // Kept in a variable because the table below holds only a pointer to its text.
        const std::string description = std::string(program.name) + ": " + kProgramDescription;
        const struct {
            const char* name;
            const char* value;
        } strings[] = {
            {"FileVersion", "1, 0, 0, 1"},
            {"ProductVersion", "1, 0, 0, 1"},
            {"ProductName", "pelmora"},
            {"InternalName", program.name},
            {"OriginalFilename", program.fileName},
            {"FileDescription", description.c_str()},
        };
        for (const auto& s : strings) {
            char* value = nullptr;
            // The block name is part of the path, as in \StringFileInfo\041104b0\FileVersion, so a
            // block in another language isn't found.
            const std::string key =
                std::string("\\StringFileInfo\\") + program.block + "\\" + s.name;
            ASSERT_TRUE(
                VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
                << key;
            EXPECT_STREQ(value, s.value) << key;
        }
    }
}
