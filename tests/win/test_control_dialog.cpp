// The control dialog's procedure, message by message and command by command, hosted
// by the double.
#include "win_fixture.h"

#include <set>

#include "calendar.h"
#include "control_dialog.h"
#include "resource.h"
#include "rollover.h"
#include "shared_state.h"
#include "tray_icons.h"

namespace {

using ControlDialogTest = WinTest;

// Wednesday 16 December 2026: the pictures 203, 312 and 416.
const int WED = 203, DEC = 312, D16 = 416;

// Opens the dialog once for each pair of options. The globals must be set before OpenDialog,
// because the procedure reads them while it answers WM_INITDIALOG; setting them afterwards would
// test nothing.
TEST_F(ControlDialogTest, InitialisationAppliesTheStartOptions)
{
    struct Case {
        int quiet;
        int blank;
        std::vector<int> icons;
    };
    // Quiet decides whether icons appear at once, and blank ticks the box and puts the spacer in
    // front of them. So { 0, 1 } expects a ticked box with an empty tray, and { 1, 1 } four icons
    // with the spacer first.
    const Case cases[] = {
        { 0, 0, {} },
        { 0, 1, {} },
        { 1, 0, { WED, DEC, D16 } },
        { 1, 1, { IDI_BLANK, WED, DEC, D16 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "quiet " << c.quiet << " blank " << c.blank);
        DoubleReset();
        ResetWinState();
        g_quietStart = c.quiet;
        g_blankAtStart = c.blank;
        OpenDialog();
        EXPECT_EQ(TRUE, DoubleInitResult(dialog_)) << "focus to the first tab stop";
        EXPECT_EQ(dialog_, g_hDlg);
        EXPECT_EQ((UINT)c.blank, IsDlgButtonChecked(dialog_, IDC_ADD_BLANK));
        EXPECT_EQ(0, g_blankAtStart) << "consumed once";
        EXPECT_EQ(60000u, DoubleTimerInterval(dialog_, 1));
        EXPECT_EQ(c.icons, TrayImages());
        EXPECT_FALSE(DoubleWindowVisible(dialog_));
        for (const ShellCall &call : DoubleShellCalls())
            EXPECT_EQ(dialog_, call.window);
    }
}

// TRUE means the procedure claims the message, even when it then does nothing with it; FALSE
// leaves it to the default dialog handling. On Windows that default turns WM_CLOSE into an
// IDCANCEL command, so claiming WM_CLOSE would stop the close button from leading to the exit.
TEST_F(ControlDialogTest, ListedMessagesAreHandledAndOthersLeftToTheDefault)
{
    OpenDialog();
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        INT_PTR handled;
    };
    // The rows are chosen to have no side effect. WM_TRAYNOTIFY + 1 carries the parameters of a
    // real left click on the weekday icon, so it shows that the message number itself is compared.
    const Case cases[] = {
        { WM_COMMAND, 999, 0, TRUE },
        { WM_COMMAND, IDC_ADD_BLANK, 0, TRUE },
        { WM_TIMER, 7, 0, TRUE },
        { WM_TRAYNOTIFY, WEEKDAY, WM_MOUSEMOVE, TRUE },
        { WM_CLOSE, 0, 0, FALSE },
        { 0x0020 /* WM_SETCURSOR */, 0, 0, FALSE },
        { WM_APP, 0, 0, FALSE },
        { WM_TRAYNOTIFY + 1, WEEKDAY, WM_LBUTTONDOWN, FALSE },
        { WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0, FALSE },
    };
    // Opening the dialog arms the timer, which is itself a recorded call; without this the check
    // for an empty list below would fail.
    DoubleClearCalls();
    for (const Case &c : cases)
        EXPECT_EQ(c.handled, DoubleSend(dialog_, c.message, c.wParam, c.lParam))
            << std::hex << c.message;
    // The text after << is evaluated on failure alone, when the list has at least one entry, so
    // front() is never reached on an empty list.
    EXPECT_TRUE(DoubleCalls().empty()) << DoubleCalls().front();
}

// Three icons are put up first, so that a control number wrongly taken for the exit command would
// show as an emptied tray, and one taken for Ok or Regroup as shell calls. IDOK is among the
// numbers without an action: the dialog's own Ok button is IDC_OK_BUTTON.
TEST_F(ControlDialogTest, CommandsWithoutAnActionChangeNothing)
{
    OpenDialog();
    Command(IDC_OK_BUTTON);
    DoubleClearCalls();
    const WORD controls[] = { IDOK, IDC_ADD_BLANK, 0, 4, 1018, 1021, 0xFFFF };
    for (WORD control : controls) {
        EXPECT_EQ(TRUE, Command(control)) << control;
        EXPECT_EQ(TRUE, Command(control, 0x0500)) << control;
    }
    EXPECT_TRUE(DoubleCalls().empty()) << DoubleCalls().front();
    EXPECT_EQ(3u, DoubleTray().size());
}

// WM_COMMAND carries the control in the low word of wParam and the notification code in the high
// word. With 1 in the high word IDCANCEL must still empty the tray, which a comparison of the
// whole wParam would miss.
TEST_F(ControlDialogTest, TheCommandIsTheLowWordWhateverTheNotification)
{
    g_quietStart = 1;
    OpenDialog();
    EXPECT_EQ(TRUE, Command(IDC_REGROUP, 0xBEEF));
    EXPECT_EQ(3u, DoubleTray().size());
    EXPECT_EQ(TRUE, Command(IDCANCEL, 0x0001));
    EXPECT_TRUE(DoubleTray().empty());
}

// The way out depends on how the dialog was started: with quiet 0 it is modal and EndDialog must
// end it, with quiet 1 it is modeless and PostQuitMessage must end the message loop. The icons and
// the timer are dropped in both forms.
TEST_F(ControlDialogTest, ExitRemovesTheIconsStopsTheTimerAndEndsTheDialog)
{
    struct Case {
        int quiet;
        bool spacer;
        std::string ending;
    };
    const Case cases[] = {
        { 0, false, "EndDialog 1" },
        { 0, true, "EndDialog 1" },
        { 1, false, "PostQuitMessage 0" },
        { 1, true, "PostQuitMessage 0" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ending + (c.spacer ? " with spacer" : ""));
        DoubleReset();
        ResetWinState();
        g_quietStart = c.quiet;
        // Shared by both forms. In the modal one it runs as a script step inside DialogBoxParamA,
        // when the loop finds its queue empty. An ASSERT that fails here leaves the lambda but not
        // the test, so the checks after it still run.
        auto exitWithIconsShown = [this, &c] {
            // DialogBoxParamA makes its window without going through OpenDialog, so the handle has
            // to be fetched before Command and the other helpers use it.
            dialog_ = DoubleLastDialog();
            SetBlankOption(c.spacer);
            Command(IDC_REGROUP);
            ASSERT_EQ(c.spacer ? 4u : 3u, DoubleTray().size());
            DoubleClearCalls();
            EXPECT_EQ(TRUE, Command(IDCANCEL));
            std::vector<std::string> calls =
                DoubleCallsOf({ "Shell_NotifyIconA", "KillTimer", "EndDialog", "PostQuitMessage" });
            // One remove per icon, then KillTimer, then the ending: 3 + 2 = 5, or 4 + 2 = 6 with
            // the spacer. The ASSERT also guards the index below, since calls.size() - 2 would
            // wrap round on a shorter list.
            ASSERT_EQ(c.spacer ? 6u : 5u, calls.size());
            EXPECT_EQ("KillTimer 1", calls[calls.size() - 2]) << "after the removes";
            EXPECT_EQ(c.ending, calls.back());
            EXPECT_TRUE(DoubleTray().empty());
            EXPECT_EQ(0u, DoubleTimerInterval(dialog_, 1));
        };
        if (c.quiet == 0) {
            // The modal form: EndDialog ends DialogBoxParamA with its result.
            DoubleScript({ exitWithIconsShown });
            EXPECT_EQ(1, DialogBoxParamA(DoubleModule(), MAKEINTRESOURCEA(IDD_CONTROL), NULL,
                                         ControlDlgProc, 0));
            EXPECT_FALSE(DoubleQuitPosted());
        } else {
            OpenDialog();
            exitWithIconsShown();
            EXPECT_TRUE(DoubleQuitPosted());
            EXPECT_EQ(0, DoubleQuitCode());
            // A modeless dialog must not be closed with EndDialog, so the quit message has to be
            // the sole sign of the exit.
            EXPECT_FALSE(DoubleDialogEnded(dialog_));
        }
        EXPECT_EQ(0, g_iconsShown);
        EXPECT_EQ(0, g_blankShown);
    }
}

// The first Regroup finds nothing to remove and adds three icons; the second runs after the box
// was ticked and has to replace them with four.
TEST_F(ControlDialogTest, RegroupRebuildsWithTheCheckBoxAsItIsNowAndKeepsTheDialogOpen)
{
    OpenDialog();
    ShowWindow(dialog_, SW_SHOW);
    Command(IDC_REGROUP);
    EXPECT_EQ((std::vector<int>{ WED, DEC, D16 }), TrayImages()) << "a first Regroup adds";
    SetBlankOption(true);
    g_fakeNow += 1;
    DoubleClearCalls();
    Command(IDC_REGROUP);
    // Removes go by what is shown and adds by the check box as it stands. The spacer was not on
    // the tray, so it gets no NIM_DELETE although the box is already ticked. It must be added
    // first, because the tray keeps the order of the adds.
    EXPECT_EQ((std::vector<std::string>{
                  Shell("NIM_DELETE", MONTH), Shell("NIM_DELETE", WEEKDAY), Shell("NIM_DELETE", DAY),
                  Shell("NIM_ADD", SPACER), Shell("NIM_ADD", WEEKDAY), Shell("NIM_ADD", MONTH),
                  Shell("NIM_ADD", DAY) }),
              DoubleCallsOf({ "Shell_NotifyIconA" }));
    EXPECT_EQ((std::vector<int>{ IDI_BLANK, WED, DEC, D16 }), TrayImages());
    EXPECT_EQ(2, QuotesTaken());
    EXPECT_NE(0, QuoteOnTray(dialog_));
    EXPECT_TRUE(DoubleWindowVisible(dialog_));
    EXPECT_TRUE(DoubleCallsOf({ "ShowWindow" }).empty());
}

// Hiding comes before any shell call, hence the look at the very first recorded call. Nothing was
// shown before, so no remove may be sent either.
TEST_F(ControlDialogTest, OkHidesTheDialogAndAdds)
{
    OpenDialog();
    ShowWindow(dialog_, SW_SHOW);
    DoubleClearCalls();
    EXPECT_EQ(TRUE, Command(IDC_OK_BUTTON));
    EXPECT_EQ("ShowWindow SW_HIDE", DoubleCalls().front());
    EXPECT_FALSE(DoubleWindowVisible(dialog_));
    EXPECT_EQ((std::vector<int>{ WED, DEC, D16 }), TrayImages());
    EXPECT_TRUE(DoubleCallsOf({ "Shell_NotifyIconA NIM_DELETE" }).empty());
}

// The shell refuses NIM_ADD for a window and id it already holds, so a second Ok sends three adds
// that all fail and leave the old tips in place. The quotation is taken all the same, which makes
// two.
TEST_F(ControlDialogTest, OkWithNothingChangedIsARefusedAddThatTakesAQuotation)
{
    OpenDialog();
    Command(IDC_OK_BUTTON);
    int shown = QuoteOnTray(dialog_);
    g_fakeNow += 30;
    DoubleClearCalls();
    Command(IDC_OK_BUTTON);
    EXPECT_EQ((std::vector<std::string>{ Shell("NIM_ADD", WEEKDAY), Shell("NIM_ADD", MONTH),
                                         Shell("NIM_ADD", DAY) }),
              DoubleCallsOf({ "Shell_NotifyIconA NIM_ADD", "Shell_NotifyIconA NIM_DELETE" }));
    // The adds of the first Ok succeeded, so their records must be gone by now; that is why the
    // calls are cleared between the two presses.
    for (const ShellCall &call : DoubleShellCalls()) {
        if (call.action == NIM_ADD) {
            EXPECT_EQ(FALSE, call.result);
        }
    }
    EXPECT_EQ(shown, QuoteOnTray(dialog_)) << "no icon changes";
    // An add refused because the icon is already there must not count as a missing icon, or the
    // retry timer would run for a complete set.
    EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER)) << "and none is missing";
    EXPECT_EQ(2, QuotesTaken());
}

// The number of removes follows the option before the change and the final icons follow the one
// after it: ticking the box removes three and adds four, clearing it removes four and adds three.
TEST_F(ControlDialogTest, OkAfterAChangeOfTheSpacerOptionRebuilds)
{
    struct Case {
        bool before;
        bool after;
        std::vector<int> icons;
        size_t removes;
    };
    const Case cases[] = {
        { false, true, { IDI_BLANK, WED, DEC, D16 }, 3 },
        { true, false, { WED, DEC, D16 }, 4 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after ? "checked" : "cleared");
        DoubleReset();
        ResetWinState();
        OpenDialog();
        SetBlankOption(c.before);
        Command(IDC_OK_BUTTON);
        SetBlankOption(c.after);
        DoubleClearCalls();
        Command(IDC_OK_BUTTON);
        EXPECT_EQ(c.removes, DoubleCallsOf({ "Shell_NotifyIconA NIM_DELETE" }).size());
        EXPECT_EQ(c.icons, TrayImages());
        EXPECT_EQ(c.after ? 1 : 0, g_blankShown);
        EXPECT_NE(0, QuoteOnTray(dialog_));
    }
}

TEST_F(ControlDialogTest, RolloverTickReArmsThenRebuilds)
{
    struct Case {
        const char *what;
        bool addedFirst;        // "Ok" pressed at the start
        int startH, startM, startS;
        uint32_t interval;      // re-armed with
        bool rebuilt;
    };
    // Worked through for the first row: at 09:01:00 there are 53940 s left to midnight, and
    // 53940000 - 120000 = 53820000 ms leads to 23:58:00. In the last row 180 s are left; the same
    // sum would give 60000 ms, but the dialog must already poll every 5000 ms.
    const Case cases[] = {
        // Icons added at 09:00:00; the first tick finds the same day and aims at 23:58.
        { "Ok at once", true, 9, 0, 0, (86400u - 9 * 3600 - 60) * 1000 - 120000, false },
        // Dialog left open: the first tick adds the icons.
        { "left open", false, 9, 0, 0, (86400u - 9 * 3600 - 60) * 1000 - 120000, true },
        // Started at 23:57:30, left open: the first tick at 23:58:30 starts polling.
        { "late start", false, 23, 57, 30, 5000, true },
        // Ok at 23:56:00: the first tick at 23:57:00 is three minutes before midnight.
        { "three minutes left", true, 23, 56, 0, 5000, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoubleReset();
        ResetCoreState();
        ResetWinState();
        SetLocalClock(2026, 12, 16, c.startH, c.startM, c.startS);
        OpenDialog();
        ShowWindow(dialog_, SW_SHOW);
        // Ok hides the dialog, so it is shown again here; otherwise the visibility check at the
        // end would fail for a reason unrelated to the tick.
        if (c.addedFirst)
            Command(IDC_OK_BUTTON), ShowWindow(dialog_, SW_SHOW);
        // Stands for the first interval of 60000 ms. The clock is moved by hand before the tick is
        // delivered, since the procedure works out the next interval from the time it reads.
        g_fakeNow += 60;
        DoubleClearCalls();
        ASSERT_TRUE(DoubleFireTimer(dialog_, ID_ROLLOVER_TIMER));
        std::vector<std::string> calls = DoubleCallsOf({ "SetTimer", "Shell_NotifyIconA" });
        ASSERT_FALSE(calls.empty());
        // SetTimer on the same window and id replaces the running timer, so no KillTimer is
        // needed. The re-arm must come before any shell call.
        EXPECT_EQ("SetTimer 1 " + std::to_string(c.interval), calls.front()) << "re-arm first";
        EXPECT_EQ(c.interval, DoubleTimerInterval(dialog_, 1));
        EXPECT_EQ(c.rebuilt, DoubleCallsOf({ "Shell_NotifyIconA NIM_ADD" }).size() == 3);
        EXPECT_EQ((std::vector<int>{ WED, DEC, D16 }), TrayImages());
        EXPECT_TRUE(DoubleWindowVisible(dialog_)) << "a tick does not touch the dialog";
    }
}

// At 23:59:00 the timer already runs at 5000 ms. It repeats by itself, so a further tick on the
// same day needs neither a new SetTimer nor a shell call.
TEST_F(ControlDialogTest, TicksWhilePollingAndOfOtherTimersDoNothing)
{
    SetLocalClock(2026, 12, 16, 23, 58, 0);
    OpenDialog();
    Command(IDC_OK_BUTTON);
    g_fakeNow += 60;
    DoubleFireTimer(dialog_, 1);
    ASSERT_EQ(5000u, DoubleTimerInterval(dialog_, 1));
    DoubleClearCalls();
    g_fakeNow += 5;
    DoubleFireTimer(dialog_, 1);
    // The retry timer with nothing missing, and a timer the program never arms.
    EXPECT_EQ(TRUE, DoubleSend(dialog_, WM_TIMER, ID_RETRY_TIMER, 0));
    EXPECT_EQ(TRUE, DoubleSend(dialog_, WM_TIMER, 7, 0));
    EXPECT_TRUE(DoubleCallsOf({ "SetTimer", "Shell_NotifyIconA" }).empty());

    // The first polling tick of the new day rebuilds for Thursday the 17th.
    SetLocalClock(2026, 12, 17, 0, 0, 2);
    DoubleFireTimer(dialog_, 1);
    EXPECT_EQ((std::vector<int>{ 204, DEC, 417 }), TrayImages());
    EXPECT_EQ((std::vector<UINT>{ WEEKDAY, MONTH, DAY }), TrayIds()) << "the same keys";
    // From 00:00:02 there are 86398 s to the next midnight, and 86398000 - 120000 = 86278000 ms
    // ends at 23:58:00 again, so polling gives way to one long wait.
    EXPECT_EQ((86400u - 2) * 1000 - 120000, DoubleTimerInterval(dialog_, 1));
}

// A click on any one date icon changes the tips of all three, by NIM_MODIFY and without a rebuild.
// The spacer is shown as well, to prove that its own tip is left alone. Each round starts afresh
// so that the count of two quotations is exact.
TEST_F(ControlDialogTest, LeftClickOnADateIconShowsTheNextQuotation)
{
    for (UINT icon : { WEEKDAY, MONTH, DAY }) {
        SCOPED_TRACE(icon);
        DoubleReset();
        ResetCoreState();
        ResetWinState();
        OpenDialog();
        SetBlankOption(true);
        Command(IDC_OK_BUTTON);
        int before = QuoteOnTray(dialog_);
        g_fakeNow += 1;
        DoubleClearCalls();
        EXPECT_EQ(TRUE, TrayMouse(icon, WM_LBUTTONDOWN));
        EXPECT_EQ((std::vector<std::string>{ Shell("NIM_MODIFY", WEEKDAY),
                                             Shell("NIM_MODIFY", MONTH), Shell("NIM_MODIFY", DAY) }),
                  DoubleCallsOf({ "Shell_NotifyIconA" }));
        EXPECT_NE(before, QuoteOnTray(dialog_));
        EXPECT_NE(0, QuoteOnTray(dialog_));
        EXPECT_EQ(2, QuotesTaken());
        EXPECT_EQ(BLANK_TIP_TEXT, DoubleTrayIcon(dialog_, SPACER)->tip);
    }
}

// The message is still claimed with TRUE; what must not happen is a call or a second quotation.
TEST_F(ControlDialogTest, LeftClickOnTheSpacerOrAStrangerDoesNothing)
{
    OpenDialog();
    SetBlankOption(true);
    Command(IDC_OK_BUTTON);
    DoubleClearCalls();
    // The spacer, no icon, a key the program never gives, and the pictures' resource
    // identifiers, which are not keys.
    for (UINT icon : { SPACER, 0u, 5u, 203u, 312u, 416u, (UINT)IDI_BLANK })
        EXPECT_EQ(TRUE, TrayMouse(icon, WM_LBUTTONDOWN));
    EXPECT_TRUE(DoubleCalls().empty());
    EXPECT_EQ(1, QuotesTaken());
}

// The first press takes a quotation and modifies the tips, the double click rebuilds the set with
// another and then modifies the tips with a third. The two button-up messages add nothing.
TEST_F(ControlDialogTest, DoubleClickOnADateIconPicksThreeQuotations)
{
    OpenDialog();
    Command(IDC_OK_BUTTON);
    DoubleClearCalls();
    // The shell's order for a double click: down, up, double click, up.
    TrayMouse(DAY, WM_LBUTTONDOWN);
    TrayMouse(DAY, WM_LBUTTONUP);
    TrayMouse(DAY, WM_LBUTTONDBLCLK);
    TrayMouse(DAY, WM_LBUTTONUP);
    EXPECT_EQ(4, QuotesTaken()) << "one for the add, three for the double click";
    EXPECT_EQ((std::vector<std::string>{
                  Shell("NIM_MODIFY", WEEKDAY), Shell("NIM_MODIFY", MONTH), Shell("NIM_MODIFY", DAY),
                  Shell("NIM_DELETE", MONTH), Shell("NIM_DELETE", WEEKDAY), Shell("NIM_DELETE", DAY),
                  Shell("NIM_ADD", WEEKDAY), Shell("NIM_ADD", MONTH), Shell("NIM_ADD", DAY),
                  Shell("NIM_MODIFY", WEEKDAY), Shell("NIM_MODIFY", MONTH), Shell("NIM_MODIFY", DAY) }),
              DoubleCallsOf({ "Shell_NotifyIconA" }));
    // Three different quotations went to the shell, each with its three lines, and
    // the tips show the last of them.
    std::vector<std::string> strings = DoubleCallsOf({ "LoadStringA" });
    // Three quotations of three lines each give nine loads, so entries 0, 3 and 6 are the first
    // lines. The string identifiers of a quotation start at IDS_QUOTE_BASE plus ten times its
    // number: number 4 would start at IDS_QUOTE_BASE + 40.
    ASSERT_EQ(9u, strings.size());
    std::set<std::string> firstLines = { strings[0], strings[3], strings[6] };
    EXPECT_EQ(3u, firstLines.size());
    int last = QuoteOnTray(dialog_);
    EXPECT_EQ("LoadStringA " + std::to_string(IDS_QUOTE_BASE + 10 * last), strings[6]);
}

// The rebuild happens for any icon, but the change of tips that follows it is for date icons
// alone. The second quotation is the one the rebuild takes for its adds.
TEST_F(ControlDialogTest, DoubleClickOnTheSpacerRebuildsAndChangesNoTip)
{
    OpenDialog();
    SetBlankOption(true);
    Command(IDC_OK_BUTTON);
    DoubleClearCalls();
    TrayMouse(SPACER, WM_LBUTTONDBLCLK);
    EXPECT_EQ(4u, DoubleCallsOf({ "Shell_NotifyIconA NIM_DELETE" }).size());
    EXPECT_EQ(4u, DoubleCallsOf({ "Shell_NotifyIconA NIM_ADD" }).size());
    EXPECT_TRUE(DoubleCallsOf({ "Shell_NotifyIconA NIM_MODIFY" }).empty());
    EXPECT_EQ(2, QuotesTaken());
}

TEST_F(ControlDialogTest, DoubleClickAfterMidnightRebuildsForTheNewDateUnderTheSameKeys)
{
    // Added on Wednesday; the double click comes after midnight: the rebuild moves the
    // icons to Thursday, the keys stay, and so the click still names a date icon.
    for (UINT icon : { WEEKDAY, MONTH, DAY }) {
        SCOPED_TRACE(icon);
        DoubleReset();
        ResetCoreState();
        ResetWinState();
        SetLocalClock(2026, 12, 16, 23, 59, 58);
        OpenDialog();
        Command(IDC_OK_BUTTON);
        SetLocalClock(2026, 12, 17, 0, 0, 1);
        DoubleClearCalls();
        // Sent without the button-down that precedes it in real use, so the count is one for the
        // first add, one for the rebuild and one for the tips: three, not four.
        TrayMouse(icon, WM_LBUTTONDBLCLK);
        EXPECT_EQ((std::vector<int>{ 204, DEC, 417 }), TrayImages());
        EXPECT_EQ((std::vector<UINT>{ WEEKDAY, MONTH, DAY }), TrayIds());
        EXPECT_EQ(3u, DoubleCallsOf({ "Shell_NotifyIconA NIM_MODIFY" }).size());
        EXPECT_EQ(3, QuotesTaken());
    }
}

// A quiet start with the blank option puts all four icons up while the dialog stays hidden. The
// whole call list is compared, so showing the dialog must come before bringing it to the front,
// and no icon or timer may be touched.
TEST_F(ControlDialogTest, RightClickOnAnyIconBringsUpTheDialog)
{
    for (UINT icon : { SPACER, WEEKDAY, MONTH, DAY }) {
        SCOPED_TRACE(icon);
        DoubleReset();
        ResetWinState();
        g_quietStart = 1;
        g_blankAtStart = 1;
        OpenDialog();
        DoubleClearCalls();
        EXPECT_EQ(TRUE, TrayMouse(icon, WM_RBUTTONDOWN));
        EXPECT_EQ((std::vector<std::string>{ "ShowWindow SW_SHOW", "SetForegroundWindow" }),
                  DoubleCalls());
        EXPECT_TRUE(DoubleWindowVisible(dialog_));
        EXPECT_EQ(dialog_, GetForegroundWindow());
    }
}

TEST_F(ControlDialogTest, OtherMouseMessagesDoNothing)
{
    OpenDialog();
    Command(IDC_OK_BUTTON);
    DoubleClearCalls();
    // The casts are needed because a braced list in a range-based for must have one element type:
    // the message macros are int and the plain numbers unsigned.
    for (UINT mouse : { (UINT)WM_MOUSEMOVE, (UINT)WM_LBUTTONUP, (UINT)WM_RBUTTONUP,
                        (UINT)WM_RBUTTONDBLCLK, 0x0207u /* WM_MBUTTONDOWN */, 0x0400u })
        EXPECT_EQ(TRUE, TrayMouse(WEEKDAY, mouse)) << mouse;
    EXPECT_TRUE(DoubleCalls().empty());
}

// DoubleSend calls the procedure directly, so the window survives and WM_DESTROY can be sent
// twice. The first removes four icons; the second finds none shown and must make no call at all,
// as must hold when the exit command has already removed them.
TEST_F(ControlDialogTest, DestroyRemovesTheSetOnlyIfStillShown)
{
    OpenDialog();
    SetBlankOption(true);
    Command(IDC_OK_BUTTON);
    DoubleClearCalls();
    EXPECT_EQ(TRUE, DoubleSend(dialog_, WM_DESTROY, 0, 0));
    EXPECT_EQ(4u, DoubleCallsOf({ "Shell_NotifyIconA NIM_DELETE" }).size());
    EXPECT_TRUE(DoubleTray().empty());
    DoubleClearCalls();
    EXPECT_EQ(TRUE, DoubleSend(dialog_, WM_DESTROY, 0, 0));
    EXPECT_TRUE(DoubleCalls().empty());
}

} // namespace
