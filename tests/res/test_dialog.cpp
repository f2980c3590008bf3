// The control dialog's template, field by field, as the dialog code and the shell's
// dialog manager read it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "res_fixture.h"
#include "resource.h"

namespace {

// Window, dialog, static and button styles as Windows defines them.
constexpr uint32_t WS_POPUP = 0x80000000, WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000,
                   WS_CAPTION = 0x00C00000, WS_SYSMENU = 0x00080000, WS_GROUP = 0x00020000,
                   WS_TABSTOP = 0x00010000;
constexpr uint32_t DS_3DLOOK = 0x4, DS_SETFONT = 0x40, DS_MODALFRAME = 0x80, DS_CENTER = 0x800;
constexpr uint32_t SS_LEFT = 0x0, SS_ICON = 0x3, SS_SUNKEN = 0x1000;
// These button types are values of the low four bits, not flags: 0x3 is a check box, not 0x1 and
// 0x2 together. Mask with 0xF and compare; BS_MULTILINE lies outside that mask.
constexpr uint32_t BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_AUTOCHECKBOX = 0x3,
                   BS_GROUPBOX = 0x7, BS_MULTILINE = 0x2000;
constexpr uint32_t WS_EX_DLGMODALFRAME = 0x1;
constexpr uint16_t kButtonAtom = 0x0080, kStaticAtom = 0x0082;
// Four of the eight controls share this id, so a control cannot be looked up by it; the tests go
// by position.
constexpr uint32_t kNoId = 0xFFFFFFFF;   // -1 as a DWORD

// Parsed once, on the first call. A missing or unreadable template is reported there as a
// non-fatal failure, because gtest's ASSERT macros cannot be used in a lambda that returns a
// value; later callers get the same object without a new report.
const DialogTemplateEx &Dialog() {
    static const DialogTemplateEx dialog = [] {
        DialogTemplateEx d;
        const ResEntry *e = FindResEntry(CompiledResources(), kRtDialog, IDD_CONTROL);
        EXPECT_NE(e, nullptr);
        if (e) {
            EXPECT_TRUE(ParseDialogEx(e->data, &d));
        }
        return d;
    }();
    return dialog;
}

// Compared by address, not by content: it marks the control whose text has a test of its own.
const char kDescriptionMarker[] = "description";

struct ControlCase {
    uint16_t classAtom;
    uint32_t id;
    const char *text;        // null: the icon ordinal IDI_APP; kDescriptionMarker: see below
    uint32_t style;
    uint32_t exStyle;
    int16_t x, y, cx, cy;
};

// In template order, which is also the order Tab follows. The description must stay at index 3,
// where its own test looks for it. Positions and sizes are in dialog units, not pixels.
const ControlCase kControls[8] = {
    {kStaticAtom, kNoId, nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, 0, 7, 4, 21, 20},
    {kButtonAtom, IDC_OK_BUTTON, "Ok", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     WS_EX_DLGMODALFRAME, 12, 140, 50, 24},
    {kButtonAtom, IDCANCEL, "Exit", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     WS_EX_DLGMODALFRAME, 146, 140, 50, 24},
    {kStaticAtom, kNoId, kDescriptionMarker,
     WS_CHILD | WS_VISIBLE | WS_GROUP | SS_SUNKEN | SS_LEFT, 0, 40, 7, 155, 86},
    {kButtonAtom, IDC_ADD_BLANK, "Add BLANK to left of date",
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 45, 110, 98, 10},
    {kButtonAtom, IDC_REGROUP, "Regroup",
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_MULTILINE | BS_PUSHBUTTON, WS_EX_DLGMODALFRAME,
     153, 106, 40, 16},
    {kButtonAtom, kNoId, "Setup", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0, 40, 97, 106, 31},
    {kStaticAtom, kNoId, "_________________________________________________",
     WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT, 0, 7, 128, 196, 8},
};

TEST(ControlDialog, HeaderFields) {
    const DialogTemplateEx &d = Dialog();
    EXPECT_EQ(d.dlgVer, 1);
    EXPECT_EQ(d.signature, 0xFFFF);
    EXPECT_EQ(d.helpId, 0u);
    EXPECT_EQ(d.exStyle, 0u);
    EXPECT_EQ(d.style, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER |
                           DS_SETFONT | DS_3DLOOK);
    // The same style as a plain number, so that a wrong constant above cannot agree with itself:
    // 0x80000000 + 0xC00000 + 0x80000 gives the high part, 0x800 + 0x80 + 0x40 + 0x4 the low
    // 0x8C4.
    EXPECT_EQ(d.style, 0x80C808C4u);
    EXPECT_EQ(d.style & WS_VISIBLE, 0u) << "a modeless instance must start hidden";
    EXPECT_EQ(d.itemCount, 8);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.cx, 209);
    EXPECT_EQ(d.cy, 169);
    EXPECT_EQ(d.menu.kind, SzOrOrd::kNone);
    EXPECT_EQ(d.windowClass.kind, SzOrOrd::kNone);
    EXPECT_EQ(d.title, "Morvaine V1.2");
    ASSERT_TRUE(d.hasFont);
    EXPECT_EQ(d.pointSize, 8);
    EXPECT_EQ(d.weight, 0);
    EXPECT_EQ(d.italic, 0);
    EXPECT_EQ(d.charset, 1);
    EXPECT_EQ(d.typeface, "MS Sans Serif");
}

TEST(ControlDialog, EightControlsInOrderWithTheirFields) {
    const DialogTemplateEx &d = Dialog();
    // Fatal, since the loop indexes eight items whatever was parsed.
    ASSERT_EQ(d.items.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        const ControlCase &want = kControls[i];
        const DialogItemEx &got = d.items[i];
        SCOPED_TRACE("control " + std::to_string(i + 1));
        EXPECT_EQ(got.helpId, 0u);
        EXPECT_EQ(got.exStyle, want.exStyle);
        EXPECT_EQ(got.style, want.style);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.windowClass.kind, SzOrOrd::kOrdinal);
        EXPECT_EQ(got.windowClass.ordinal, want.classAtom);
        // The icon's title is an ordinal, the resource id of the icon, and not a string. The
        // description passes both branches unchecked here.
        if (want.text == nullptr) {
            EXPECT_EQ(got.title.kind, SzOrOrd::kOrdinal);
            EXPECT_EQ(got.title.ordinal, IDI_APP);
        } else if (want.text != kDescriptionMarker) {
            EXPECT_EQ(got.title.kind, SzOrOrd::kString);
            EXPECT_EQ(got.title.text, want.text);
        }
        EXPECT_TRUE(got.extra.empty());
    }
}

TEST(ControlDialog, TabStopsInOrderAndNoDefaultButton) {
    std::vector<uint32_t> tabStops;
    for (const DialogItemEx &item : Dialog().items) {
        if (item.style & WS_TABSTOP) tabStops.push_back(item.id);
        // The class is tested first because the low bits mean something else for a static: SS_LEFT
        // is 0, as BS_PUSHBUTTON is. Regroup's 0x2000 is masked off and leaves 0, a push button;
        // the check box leaves 3 and the group box 7, so both are passed over.
        const bool isPushButton = item.windowClass.ordinal == kButtonAtom &&
                                  (item.style & 0xF) <= BS_DEFPUSHBUTTON;
        if (isPushButton) {
            EXPECT_NE(item.style & 0xF, BS_DEFPUSHBUTTON) << item.id;
        }
    }
    EXPECT_EQ(tabStops, (std::vector<uint32_t>{IDC_OK_BUTTON, IDCANCEL, IDC_ADD_BLANK, IDC_REGROUP}));
}

TEST(ControlDialog, DescriptionHasNineLinesOfTheAgreedForm) {
    ASSERT_EQ(Dialog().items.size(), 8u);
    const SzOrOrd &title = Dialog().items[3].title;
    ASSERT_EQ(title.kind, SzOrOrd::kString);
    const std::string &text = title.text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ASSERT_FALSE(text.empty());
    // getline yields no empty last line after a final newline, so the count of nine below would
    // not notice one.
    EXPECT_NE(text.back(), '\n');
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line, '\n');) lines.push_back(line);
    ASSERT_EQ(lines.size(), 9u) << text;
    // The first six lines are compared exactly; the last three only for their form, one tab and
    // then text.
    const char *const fixed[6] = {"", "\tDisplay the date in the icon tray.", "",
                                  "\tNOTE: See Readme.txt for input", "\tparameters.", ""};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[i], fixed[i]) << "line " << i + 1;
    for (int i = 6; i < 9; ++i) {
        // Fatal, because the checks below read the first two characters.
        ASSERT_GE(lines[i].size(), 2u) << "line " << i + 1;
        EXPECT_EQ(lines[i][0], '\t');
        EXPECT_NE(lines[i][1], '\t');
        EXPECT_NE(lines[i][1], ' ');
    }
    EXPECT_NE(lines[6].find("Copyright"), std::string::npos);
    EXPECT_NE(lines[6].find("1996"), std::string::npos);
    // Where char is signed, a byte from 0x80 up is negative and fails the lower bound; where it is
    // unsigned, it fails the upper one. Either way only tabs, newlines and printable ASCII pass.
    for (char ch : text) EXPECT_TRUE(ch == '\t' || ch == '\n' || (ch >= 0x20 && ch < 0x7F));
}

}  // namespace
