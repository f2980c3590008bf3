// The tray icon set through the double's notification area: what each action hands to
// the shell, in which order, and what the notification area holds afterwards.
#include "win_fixture.h"

#include <cstring>

#include "calendar.h"
#include "quote.h"
#include "resource.h"
#include "shared_state.h"
#include "tray_icons.h"

namespace {

// Gives each test a dialog whose procedure answers 0 to every message, so the calls the double
// records come from the test's own UpdateTrayIcons calls and not from a control dialog reacting to
// them.
class TrayIconsTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        // A dialog that owns the icons, without the control dialog's own start-up.
        dialog_ = DoubleOpenDialog([](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; });
        // UpdateTrayIcons takes only an action, so the owner window has to reach it through shared
        // state; the tests then expect this handle in the shell calls.
        g_hDlg = dialog_;
        // Opening the dialog may leave calls of its own, and several tests compare the whole call
        // list from its first entry.
        DoubleClearCalls();
    }
};

// Wednesday 16 December 2026: the pictures 203, 312 and 416.
const int WED = 203, DEC = 312, D16 = 416;

TEST_F(TrayIconsTest, ModifyAndRemoveBeforeTheFirstAddDoNothing)
{
    // 3 is NIM_SETFOCUS and 0xFFFFFFFF is no shell action at all; both must be turned away just
    // like a modify or remove with no set on the tray, before the check box is read or a quotation
    // is taken.
    for (DWORD action : { (DWORD)NIM_MODIFY, (DWORD)NIM_DELETE, (DWORD)3, (DWORD)0xFFFFFFFF })
        EXPECT_EQ(FALSE, UpdateTrayIcons(action)) << action;
    EXPECT_TRUE(DoubleCalls().empty());
    EXPECT_EQ(0, g_iconsShown);
    EXPECT_EQ(0, QuotesTaken());
}

TEST_F(TrayIconsTest, AddWithoutSpacerHandsThreeIconsToTheShellInOrder)
{
    EXPECT_EQ(TRUE, UpdateTrayIcons(NIM_ADD));
    // The pick is not known in advance, so it is read back from the record and the expected string
    // identifiers are worked out from it.
    int k = g_tipQuote[WEEKDAY];
    ASSERT_GE(k, 1);
    EXPECT_EQ(k, g_tipQuote[MONTH]);
    EXPECT_EQ(k, g_tipQuote[DAY]);
    EXPECT_EQ(0, g_tipQuote[SPACER]);
    // Each quotation owns a block of ten identifiers, of which three are used: for k = 3 the
    // weekday's line is IDS_QUOTE_BASE + 30, the month's + 31 and the day's + 32.
    UINT s = IDS_QUOTE_BASE + 10 * k;
    // This is the complete list, so an extra call fails too. The check box is asked once, before
    // any icon; the images are destroyed only after the last add, in the order weekday, day,
    // month.
    EXPECT_EQ((std::vector<std::string>{
                  "IsDlgButtonChecked 1020",
                  "LoadImageA 203", "LoadStringA " + std::to_string(s), Shell("NIM_ADD", WEEKDAY),
                  "LoadImageA 312", "LoadStringA " + std::to_string(s + 1), Shell("NIM_ADD", MONTH),
                  "LoadImageA 416", "LoadStringA " + std::to_string(s + 2), Shell("NIM_ADD", DAY),
                  "DestroyIcon 203", "DestroyIcon 416", "DestroyIcon 312" }),
              DoubleCalls());
    for (const ShellCall &call : DoubleShellCalls()) {
        // The structure's first layout with 4-byte handles: six 4-byte fields and a 64-byte tip,
        // 24 + 64 = 88.
        EXPECT_EQ(88u, call.cbSize);
        EXPECT_EQ(dialog_, call.window);
        EXPECT_EQ((UINT)(NIF_MESSAGE | NIF_ICON | NIF_TIP), call.flags);
        // A private message in the WM_APP range, 0x8000 + 0x64.
        EXPECT_EQ(0x8064u, call.callbackMessage);
    }
    EXPECT_EQ((std::vector<UINT>{ WEEKDAY, MONTH, DAY }), TrayIds());
    EXPECT_EQ((std::vector<int>{ WED, DEC, D16 }), TrayImages());
    EXPECT_EQ(TipOfLine(s), DoubleTrayIcon(dialog_, WEEKDAY)->tip);
    EXPECT_EQ(TipOfLine(s + 1), DoubleTrayIcon(dialog_, MONTH)->tip);
    EXPECT_EQ(TipOfLine(s + 2), DoubleTrayIcon(dialog_, DAY)->tip);
    EXPECT_EQ(k, QuoteOnTray(dialog_));
    EXPECT_EQ(1, QuotesTaken());
    EXPECT_EQ(1, g_iconsShown);
    EXPECT_EQ(0, g_blankShown);
    EXPECT_EQ(3, DoubleIconsLoaded());
    // The tray entries checked above outlive the program's handles: every image loaded for a call
    // has to be destroyed by the end of it, or each click would leak three.
    EXPECT_EQ(0, DoubleIconsAlive());
}

TEST_F(TrayIconsTest, AddWithSpacerPutsTheSpacerFirstWithItsFixedTip)
{
    SetBlankOption(true);
    UpdateTrayIcons(NIM_ADD);
    EXPECT_EQ((std::vector<UINT>{ SPACER, WEEKDAY, MONTH, DAY }), TrayIds());
    EXPECT_EQ((std::vector<int>{ IDI_BLANK, WED, DEC, D16 }), TrayImages());
    EXPECT_EQ(std::string("Morvaine V1.2 - RightClick to get to the control dialog."),
              DoubleTrayIcon(dialog_, SPACER)->tip);
    // With its terminator the text takes 57 of the tip's 64 bytes, so it is never cut.
    EXPECT_EQ(56u, strlen(BLANK_TIP_TEXT));
    // Entry 0 is the check box question. The three after it show the spacer's add following its
    // image directly, with no string load between: its tip does not come from the string table.
    EXPECT_EQ((std::vector<std::string>{ "LoadImageA 432", Shell("NIM_ADD", SPACER),
                                         "LoadImageA 203" }),
              std::vector<std::string>(DoubleCalls().begin() + 1, DoubleCalls().begin() + 4));
    EXPECT_EQ((std::vector<std::string>{ "DestroyIcon 432", "DestroyIcon 203", "DestroyIcon 416",
                                         "DestroyIcon 312" }),
              DoubleCallsOf({ "DestroyIcon" }));
    EXPECT_EQ(0x8064u, DoubleTrayIcon(dialog_, SPACER)->callbackMessage);
    EXPECT_EQ(1, g_blankShown);
    // Four icons still cost one quotation, since the spacer carries none.
    EXPECT_EQ(1, QuotesTaken());
    EXPECT_EQ(0, DoubleIconsAlive());
}

TEST_F(TrayIconsTest, EveryQuotationReachesTheTipsFromTheStringTable)
{
    // The compiled table has every line that a pick can name.
    for (int k = 1; k <= QUOTE_COUNT; k++)
        for (int line = 0; line < 3; line++) {
            const std::string *text = DoubleString(IDS_QUOTE_BASE + 10 * k + line);
            ASSERT_NE(nullptr, text) << k << "/" << line;
            EXPECT_FALSE(text->empty());
        }
    UpdateTrayIcons(NIM_ADD);
    // Slot 0 counts the times QuoteOnTray found no single quotation on the icons, so the real ones
    // start at 1.
    std::vector<int> seen(QUOTE_COUNT + 1, 0);
    seen[QuoteOnTray(dialog_)]++;
    // The add made the first pick, so QUOTE_COUNT - 1 modifies complete one round. Each quotation
    // seen exactly once means that none comes back before all have been shown.
    for (int i = 1; i < QUOTE_COUNT; i++) {
        g_fakeNow += 7; // another second, another start
        UpdateTrayIcons(NIM_MODIFY);
        seen[QuoteOnTray(dialog_)]++;
    }
    EXPECT_EQ(0, seen[0]) << "tips that are not one quotation";
    for (int k = 1; k <= QUOTE_COUNT; k++)
        EXPECT_EQ(1, seen[k]) << "quotation " << k;
}

TEST_F(TrayIconsTest, TipsKeepAtMost63CharactersOfALine)
{
    // One character too long for the 64-byte tip, which needs its last byte for the terminator.
    // The 63-character line just fits, and its closing Z shows that the last character survives.
    const std::string line64(64, 'x');
    const std::string line63 = std::string(62, 'y') + "Z";
    const std::string shortLine = "short";
    // Any quotation may be picked, so all of them get the same three lines. The short one belongs
    // to the day, which is handled last, so leftovers of the longer lines would show in its tip.
    for (int k = 1; k <= QUOTE_COUNT; k++) {
        DoubleSetString(IDS_QUOTE_BASE + 10 * k, line64);
        DoubleSetString(IDS_QUOTE_BASE + 10 * k + 1, line63);
        DoubleSetString(IDS_QUOTE_BASE + 10 * k + 2, shortLine);
    }
    UpdateTrayIcons(NIM_ADD);
    EXPECT_EQ(line64.substr(0, 63), DoubleTrayIcon(dialog_, WEEKDAY)->tip);
    EXPECT_EQ(line63, DoubleTrayIcon(dialog_, MONTH)->tip);
    EXPECT_EQ(shortLine, DoubleTrayIcon(dialog_, DAY)->tip) << "no rest of a longer line";
}

TEST_F(TrayIconsTest, ARepeatedAddIsRefusedYetTakesAQuotation)
{
    UpdateTrayIcons(NIM_ADD);
    int first = QuoteOnTray(dialog_);
    std::vector<TrayEntry> before = DoubleTray();
    DoubleClearCalls();
    g_fakeNow += 1;
    EXPECT_EQ(FALSE, UpdateTrayIcons(NIM_ADD));
    // Each refused add is followed by the question whether the shell has that icon:
    // a modify that changes nothing, which it answers for a key it holds.
    EXPECT_EQ((std::vector<std::string>{ Shell("NIM_ADD", WEEKDAY), Shell("NIM_MODIFY", WEEKDAY),
                                         Shell("NIM_ADD", MONTH), Shell("NIM_MODIFY", MONTH),
                                         Shell("NIM_ADD", DAY), Shell("NIM_MODIFY", DAY) }),
              DoubleCallsOf({ "Shell_NotifyIconA" }));
    // Calls come in pairs: even entries are the refused adds, odd ones the questions, which
    // succeed. With no NIF flag set, a modify marks no field as valid, so the shell has nothing to
    // update.
    for (size_t i = 0; i < DoubleShellCalls().size(); i++) {
        const ShellCall &call = DoubleShellCalls()[i];
        EXPECT_EQ(i % 2 == 1 ? TRUE : FALSE, call.result) << i;
        if (i % 2 == 1) {
            EXPECT_EQ(0u, call.flags) << "the question changes nothing";
        }
    }
    ASSERT_EQ(before.size(), DoubleTray().size());
    for (size_t i = 0; i < before.size(); i++) {
        EXPECT_EQ(before[i].id, DoubleTray()[i].id);
        EXPECT_EQ(before[i].image, DoubleTray()[i].image);
        EXPECT_EQ(before[i].tip, DoubleTray()[i].tip);
    }
    EXPECT_EQ(first, QuoteOnTray(dialog_));
    // The pick taken by the refused add must not be recorded, or the record would name a quotation
    // that no icon shows. The range relies on the three keys being consecutive.
    EXPECT_EQ((std::vector<int>{ first, first, first }),
              std::vector<int>(g_tipQuote + WEEKDAY, g_tipQuote + DAY + 1))
        << "the record keeps what the icons carry";
    // A refused add alone does not make an icon missing; here the question after it was answered,
    // so the shell has the icon.
    EXPECT_EQ(0u, g_iconsMissing);
    EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER)) << "nothing to retry";
    EXPECT_EQ(2, QuotesTaken());
    EXPECT_EQ(1, g_iconsShown);
    EXPECT_EQ(0, DoubleIconsAlive());
}

TEST_F(TrayIconsTest, AnAddWithoutTheSpacerLeavesTheSpacerFlag)
{
    SetBlankOption(true);
    UpdateTrayIcons(NIM_ADD);
    SetBlankOption(false);
    // This add is refused for all three icons and does not mention the spacer, which is still on
    // the tray. Clearing the flag here would make the remove below leave the spacer behind.
    UpdateTrayIcons(NIM_ADD);
    EXPECT_EQ(1, g_blankShown);
    UpdateTrayIcons(NIM_DELETE);
    EXPECT_TRUE(DoubleTray().empty()) << "the spacer is removed with the set";
    EXPECT_EQ(0, g_blankShown);
}

TEST_F(TrayIconsTest, ModifyAfterMidnightKeepsTheOldDatesImages)
{
    SetLocalClock(2026, 12, 16, 23, 59, 50);
    UpdateTrayIcons(NIM_ADD);
    int first = QuoteOnTray(dialog_);
    // Twenty seconds later the date is the 17th, whose pictures would be 204 and 417. A modify
    // keeps to the picture identifiers recorded at the add; only the tips change.
    SetLocalClock(2026, 12, 17, 0, 0, 10);
    DoubleClearCalls();
    UpdateTrayIcons(NIM_MODIFY);
    EXPECT_EQ((std::vector<std::string>{ Shell("NIM_MODIFY", WEEKDAY), Shell("NIM_MODIFY", MONTH),
                                         Shell("NIM_MODIFY", DAY) }),
              DoubleCallsOf({ "Shell_NotifyIconA" }));
    EXPECT_EQ((std::vector<std::string>{ "LoadImageA 203", "LoadImageA 312", "LoadImageA 416" }),
              DoubleCallsOf({ "LoadImageA" }));
    EXPECT_EQ((std::vector<std::string>{ "DestroyIcon 203", "DestroyIcon 416", "DestroyIcon 312" }),
              DoubleCallsOf({ "DestroyIcon" }));
    EXPECT_EQ((std::vector<UINT>{ WEEKDAY, MONTH, DAY }), TrayIds());
    EXPECT_EQ((std::vector<int>{ WED, DEC, D16 }), TrayImages());
    int second = QuoteOnTray(dialog_);
    EXPECT_NE(0, second);
    EXPECT_NE(first, second);
    EXPECT_EQ(2, QuotesTaken());
    EXPECT_EQ(0, DoubleIconsAlive());
}

TEST_F(TrayIconsTest, ModifyLeavesTheSpacerAlone)
{
    SetBlankOption(true);
    UpdateTrayIcons(NIM_ADD);
    DoubleClearCalls();
    UpdateTrayIcons(NIM_MODIFY);
    // Searching for the picture number catches a load or destroy of the spacer's image; the shell
    // call is named by action and key, so it needs the second check.
    for (const std::string &call : DoubleCalls()) {
        EXPECT_EQ(std::string::npos, call.find("432")) << call;
        EXPECT_NE(Shell("NIM_MODIFY", SPACER), call);
    }
    EXPECT_EQ(4u, DoubleTray().size());
}

TEST_F(TrayIconsTest, RemoveTakesTheWholeSetByWindowAndIdAlone)
{
    struct Case {
        bool spacer;
        std::vector<std::string> removes;
    };
    // The remove order is not the add order: the month goes before the weekday.
    const Case cases[] = {
        { false, { Shell("NIM_DELETE", MONTH), Shell("NIM_DELETE", WEEKDAY), Shell("NIM_DELETE", DAY) } },
        { true, { Shell("NIM_DELETE", SPACER), Shell("NIM_DELETE", MONTH),
                  Shell("NIM_DELETE", WEEKDAY), Shell("NIM_DELETE", DAY) } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spacer ? "with spacer" : "without spacer");
        SetBlankOption(c.spacer);
        UpdateTrayIcons(NIM_ADD);
        // The remove must go by what was added. If it read the box, the first case would delete a
        // spacer that is not there and the second would leave one on the tray.
        SetBlankOption(!c.spacer); // the check box no longer matters for the remove
        DoubleClearCalls();
        EXPECT_EQ(TRUE, UpdateTrayIcons(NIM_DELETE));
        EXPECT_EQ(c.removes, DoubleCalls()) << "no image or string is loaded";
        for (const ShellCall &call : DoubleShellCalls()) {
            EXPECT_EQ(88u, call.cbSize);
            EXPECT_EQ(dialog_, call.window);
            EXPECT_EQ(TRUE, call.result);
        }
        EXPECT_TRUE(DoubleTray().empty());
        EXPECT_EQ(0, g_iconsShown);
        EXPECT_EQ(0, g_blankShown);
        DoubleClearCalls();
        EXPECT_EQ(FALSE, UpdateTrayIcons(NIM_DELETE)) << "a second remove finds nothing";
        EXPECT_TRUE(DoubleCalls().empty());
    }
}

TEST_F(TrayIconsTest, ANullImageGoesToTheShellAsItCameAndIsNotDestroyed)
{
    UpdateTrayIcons(NIM_ADD);
    // A modify loads its images by the recorded identifiers, so changing the record is enough to
    // make the month's load fail.
    g_monthIconId = IDI_DAY_BASE; // 400 has no icon group: LoadImageA answers NULL
    DoubleClearCalls();
    UpdateTrayIcons(NIM_MODIFY);
    // The failed load does not stop the set: the month, second in order, is still sent with image
    // 0, and the day follows it. Only the two images that did load are destroyed.
    ASSERT_EQ(3u, DoubleShellCalls().size());
    EXPECT_EQ(MONTH, DoubleShellCalls()[1].id);
    EXPECT_EQ(0, DoubleShellCalls()[1].image);
    EXPECT_EQ((std::vector<std::string>{ "DestroyIcon 203", "DestroyIcon 416" }),
              DoubleCallsOf({ "DestroyIcon" }));
    EXPECT_EQ(0, DoubleIconsAlive());
}

} // namespace
