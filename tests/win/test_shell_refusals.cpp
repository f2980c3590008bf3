// A shell that refuses: a taskbar that is busy or not ready at logon refuses adds of
// icons it does not have, and the program adds them again later; a shell that already
// has an icon refuses its repeated add, and nothing changes.
#include "win_fixture.h"

#include <map>

#include "calendar.h"
#include "control_dialog.h"
#include "resource.h"
#include "rollover.h"
#include "shared_state.h"
#include "tray_icons.h"

namespace {

using ShellRefusalTest = WinTest;

// The retry timer's tick, as the message loop delivers it.
bool Retry(HWND dialog)
{
    return DoubleFireTimer(dialog, ID_RETRY_TIMER);
}

TEST_F(ShellRefusalTest, AQuietStartIntoABusyTaskbarGetsItsIconsOnceItAnswers)
{
    DoubleShellBusy(DOUBLE_SHELL_BUSY_UNTIL_CLEARED);
    g_quietStart = 1;
    g_blankAtStart = 1;
    OpenDialog();
    EXPECT_TRUE(DoubleTray().empty());
    // The flags say what was asked of the shell, whatever it answered.
    EXPECT_EQ(1, g_iconsShown);
    EXPECT_EQ(1, g_blankShown);
    int quote = g_tipQuote[WEEKDAY];
    ASSERT_NE(0, quote);
    EXPECT_EQ(1000u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));

    // Still busy: each wait twice the last, then every 30 seconds.
    std::vector<UINT> waits;
    for (int i = 0; i < 8; i++) {
        ASSERT_TRUE(Retry(dialog_));
        waits.push_back(DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
    }
    EXPECT_EQ((std::vector<UINT>{ 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000 }), waits);
    EXPECT_TRUE(DoubleTray().empty());

    DoubleShellBusy(0);
    DoubleClearCalls();
    ASSERT_TRUE(Retry(dialog_));
    EXPECT_EQ((std::vector<std::string>{ Shell("NIM_ADD", SPACER), Shell("NIM_ADD", WEEKDAY),
                                         Shell("NIM_ADD", MONTH), Shell("NIM_ADD", DAY) }),
              DoubleCallsOf({ "Shell_NotifyIconA" }));
    ASSERT_EQ((std::vector<int>{ IDI_BLANK, 203, 312, 416 }), TrayImages());
    EXPECT_EQ(BLANK_TIP_TEXT, DoubleTrayIcon(dialog_, SPACER)->tip);
    EXPECT_EQ(quote, QuoteOnTray(dialog_)) << "the quotation picked at the add";
    EXPECT_EQ(1, QuotesTaken()) << "a retry picks none";
    EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER)) << "no timer left running";
    EXPECT_EQ((std::vector<std::string>{ "KillTimer 2" }), DoubleCallsOf({ "KillTimer" }));
    EXPECT_EQ(0, DoubleIconsAlive());

    // The set answers as usual from then on.
    TrayMouse(DAY, WM_LBUTTONDOWN);
    EXPECT_NE(quote, QuoteOnTray(dialog_));
    Command(IDCANCEL);
    EXPECT_TRUE(DoubleTray().empty());
}

TEST_F(ShellRefusalTest, AnIconRefusedInTheMiddleIsAddedBackInItsPlace)
{
    OpenDialog();
    // The weekday goes through; the month's add, and the question after it, time
    // out; the day goes through.
    DoubleShellBusy(2, 1);
    Command(IDC_OK_BUTTON);
    EXPECT_EQ((std::vector<UINT>{ WEEKDAY, DAY }), TrayIds());
    EXPECT_EQ(1u << MONTH, g_iconsMissing);
    int quote = g_tipQuote[WEEKDAY];

    DoubleClearCalls();
    ASSERT_TRUE(Retry(dialog_));
    // A shell shows icons in the order they come: the day makes way for the month.
    EXPECT_EQ((std::vector<std::string>{ Shell("NIM_DELETE", DAY), Shell("NIM_ADD", MONTH),
                                         Shell("NIM_ADD", DAY) }),
              DoubleCallsOf({ "Shell_NotifyIconA" }));
    EXPECT_EQ((std::vector<UINT>{ WEEKDAY, MONTH, DAY }), TrayIds());
    EXPECT_EQ((std::vector<int>{ 203, 312, 416 }), TrayImages());
    EXPECT_EQ(quote, QuoteOnTray(dialog_));
    EXPECT_EQ(0u, g_iconsMissing);
    EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
}

TEST_F(ShellRefusalTest, ARepeatedAddOfIconsTheShellHasArmsNoRetry)
{
    g_quietStart = 1;
    OpenDialog();
    DoubleClearCalls();
    Command(IDC_OK_BUTTON);
    Command(IDC_OK_BUTTON);
    EXPECT_TRUE(DoubleCallsOf({ "SetTimer 2" }).empty());
    EXPECT_EQ(0u, g_iconsMissing);
    EXPECT_EQ(3u, DoubleTray().size());
}

TEST_F(ShellRefusalTest, ARemoveEndsTheRetriesAndALateTickAddsNothing)
{
    struct Case {
        const char *what;
        WORD command;
    };
    const Case cases[] = { { "Exit", IDCANCEL }, { "Regroup into a shell still busy", IDC_REGROUP } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FreshProcess();
        DoubleShellBusy(DOUBLE_SHELL_BUSY_UNTIL_CLEARED);
        g_quietStart = 1;
        OpenDialog();
        Retry(dialog_);
        ASSERT_EQ(2000u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
        DoubleClearCalls();
        Command(c.command);
        EXPECT_EQ(1u, DoubleCallsOf({ "KillTimer 2" }).size()) << "the set was removed";
        if (c.command == IDC_REGROUP) {
            // The new set is refused as well: its retries start again from a second.
            EXPECT_EQ(1000u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
            continue;
        }
        EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
        // A tick already in the queue when the timer was stopped.
        DoubleShellBusy(0);
        DoubleClearCalls();
        EXPECT_EQ(TRUE, DoubleSend(dialog_, WM_TIMER, ID_RETRY_TIMER, 0));
        EXPECT_TRUE(DoubleCallsOf({ "Shell_NotifyIconA", "SetTimer" }).empty());
        EXPECT_TRUE(DoubleTray().empty());
    }
}

// A message standing for an event: 0 as the message is "TaskbarCreated", which is
// only known once the dialog has registered it.
struct Event {
    const char *what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

INT_PTR Deliver(HWND dialog, const Event &e)
{
    return DoubleSend(dialog, e.message != 0 ? e.message : g_taskbarCreatedMessage, e.wParam,
                      e.lParam);
}

TEST_F(ShellRefusalTest, ARetryAlreadyCountingIsLeftToItsCount)
{
    // Calls that find icons missing while the backoff runs: none of them starts it
    // again from a second.
    const Event events[] = {
        { "a left click", WM_TRAYNOTIFY, DAY, WM_LBUTTONDOWN },
        { "\"Ok\" on the same date", WM_COMMAND, IDC_OK_BUTTON, 0 },
        { "a restarted shell", 0, 0, 0 },
    };
    for (const Event &e : events) {
        SCOPED_TRACE(e.what);
        FreshProcess();
        DoubleShellBusy(DOUBLE_SHELL_BUSY_UNTIL_CLEARED);
        g_quietStart = 1;
        OpenDialog();
        ASSERT_TRUE(Retry(dialog_));
        ASSERT_TRUE(Retry(dialog_));
        ASSERT_EQ(4000u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER)) << "two refused retries";
        DoubleClearCalls();
        Deliver(dialog_, e);
        ASSERT_FALSE(DoubleCallsOf({ "Shell_NotifyIconA" }).empty()) << "the shell was not asked";
        EXPECT_EQ(4000u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER))
            << e.what << " during the backoff re-armed the retry timer";
        EXPECT_TRUE(DoubleCallsOf({ "SetTimer 2", "KillTimer 2" }).empty())
            << "the retry timer was set or stopped";
        // The count goes on from where it was.
        ASSERT_TRUE(Retry(dialog_));
        EXPECT_EQ(8000u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
    }
}

TEST_F(ShellRefusalTest, ARemoveLeavesNothingMissingAndNoRetry)
{
    // What the shell refused of a quiet start with the spacer.
    const struct {
        const char *what;
        int calls, after; // as DoubleShellBusy counts them
        unsigned missing;
    } refusals[] = {
        { "the spacer", 2, 0, 1u << SPACER },
        { "the month", 2, 2, 1u << MONTH },
        { "the whole set", DOUBLE_SHELL_BUSY_UNTIL_CLEARED, 0,
          (1u << SPACER) | (1u << WEEKDAY) | (1u << MONTH) | (1u << DAY) },
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.what);
        FreshProcess();
        DoubleShellBusy(r.calls, r.after);
        g_quietStart = 1;
        g_blankAtStart = 1;
        OpenDialog();
        ASSERT_EQ(r.missing, g_iconsMissing);
        ASSERT_EQ(1000u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
        Command(IDCANCEL);
        EXPECT_EQ(0u, g_iconsMissing) << "icons of the removed set still count as missing";
        EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
    }
}

TEST_F(ShellRefusalTest, ASpacerTheShellRefusedIsNoLongerRetriedOnceTheSetGoesWithoutIt)
{
    // The shell refused the spacer; the user clears the box, and the set is built
    // again without it, in any of the ways that rebuild it.
    const Event rebuilds[] = {
        { "\"Ok\"", WM_COMMAND, IDC_OK_BUTTON, 0 },
        { "\"Regroup\"", WM_COMMAND, IDC_REGROUP, 0 },
        { "a double click", WM_TRAYNOTIFY, DAY, WM_LBUTTONDBLCLK },
        { "the rollover after midnight", WM_TIMER, ID_ROLLOVER_TIMER, 0 },
    };
    for (const Event &e : rebuilds) {
        SCOPED_TRACE(e.what);
        SetLocalClock(2026, 12, 16, 23, 59, 50);
        FreshProcess();
        DoubleShellBusy(2); // the spacer's add, and the question whether the shell has it
        g_quietStart = 1;
        g_blankAtStart = 1;
        OpenDialog();
        ASSERT_EQ((std::vector<UINT>{ WEEKDAY, MONTH, DAY }), TrayIds());
        ASSERT_EQ(1000u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
        SetBlankOption(false);
        SetLocalClock(2026, 12, 17, 0, 0, 5);
        Deliver(dialog_, e);
        EXPECT_EQ((std::vector<int>{ 204, 312, 417 }), TrayImages());
        EXPECT_EQ(0u, g_iconsMissing) << "the spacer counts as missing, out of the set";
        EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER))
            << "a retry timer runs for a spacer that is no longer part of the set";
        // Nor does a tick already in the queue bring it back.
        DoubleSend(dialog_, WM_TIMER, ID_RETRY_TIMER, 0);
        EXPECT_EQ((std::vector<UINT>{ WEEKDAY, MONTH, DAY }), TrayIds());
        EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
    }
}

TEST_F(ShellRefusalTest, AnIconTheShellLostIsAddedAgainWithTheNewTip)
{
    // A shell that dropped the icons without saying so: the next click's modify is
    // refused for keys it does not have, and the retry brings them back with the
    // quotation that click picked.
    g_quietStart = 1;
    OpenDialog();
    DoubleLoseTray();
    g_fakeNow += 1;
    TrayMouse(WEEKDAY, WM_LBUTTONDOWN);
    EXPECT_EQ((1u << WEEKDAY) | (1u << MONTH) | (1u << DAY), g_iconsMissing);
    int clicked = g_tipQuote[WEEKDAY];
    ASSERT_TRUE(Retry(dialog_));
    EXPECT_EQ((std::vector<int>{ 203, 312, 416 }), TrayImages());
    EXPECT_EQ(clicked, QuoteOnTray(dialog_));
    EXPECT_EQ(2, QuotesTaken());
}

// ---- What a restarted shell gets back ----

TEST_F(ShellRefusalTest, ARestoreBringsBackTheTipsThatWereOnScreen)
{
    enum Before { CLICK, DOUBLE_CLICK, REPEATED_ADD };
    const struct {
        const char *what;
        Before before;
    } cases[] = {
        { "after a click", CLICK },
        { "after a double click", DOUBLE_CLICK },
        { "after a refused repeated add", REPEATED_ADD },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StartQuietly(true);
        int added = QuoteOnTray(dialog_);
        g_fakeNow += 1;
        switch (c.before) {
        case CLICK:
            TrayMouse(DAY, WM_LBUTTONDOWN);
            break;
        case DOUBLE_CLICK:
            TrayMouse(MONTH, WM_LBUTTONDOWN);
            TrayMouse(MONTH, WM_LBUTTONDBLCLK);
            break;
        case REPEATED_ADD:
            Command(IDC_OK_BUTTON); // refused: the tips stay, a quotation is taken
            EXPECT_EQ(added, QuoteOnTray(dialog_));
            break;
        }
        std::vector<TrayEntry> onScreen = DoubleTray();
        ASSERT_EQ(4u, onScreen.size());
        DoubleLoseTray();
        DoubleSend(dialog_, g_taskbarCreatedMessage, 0, 0);
        ASSERT_EQ(onScreen.size(), DoubleTray().size());
        for (size_t i = 0; i < onScreen.size(); i++) {
            EXPECT_EQ(onScreen[i].id, DoubleTray()[i].id) << i;
            EXPECT_EQ(onScreen[i].image, DoubleTray()[i].image) << i;
            EXPECT_EQ(onScreen[i].tip, DoubleTray()[i].tip) << i;
        }
    }
}

TEST_F(ShellRefusalTest, ARestoreThatTheNewShellRefusesIsRetried)
{
    g_quietStart = 1;
    OpenDialog();
    std::vector<TrayEntry> onScreen = DoubleTray();
    DoubleLoseTray();
    DoubleShellBusy(2); // the new taskbar is not ready for its first calls
    DoubleSend(dialog_, g_taskbarCreatedMessage, 0, 0);
    EXPECT_EQ((std::vector<UINT>{ MONTH, DAY }), TrayIds());
    EXPECT_EQ(1000u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
    ASSERT_TRUE(Retry(dialog_));
    ASSERT_EQ(onScreen.size(), DoubleTray().size());
    for (size_t i = 0; i < onScreen.size(); i++) {
        EXPECT_EQ(onScreen[i].id, DoubleTray()[i].id) << i;
        EXPECT_EQ(onScreen[i].tip, DoubleTray()[i].tip) << i;
    }
    EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
}

TEST_F(ShellRefusalTest, ARestoreIntoAShellThatStillHasTheIconsChangesNothing)
{
    // Some shells announce a new taskbar while the icons are still there.
    g_quietStart = 1;
    OpenDialog();
    std::vector<TrayEntry> onScreen = DoubleTray();
    DoubleSend(dialog_, g_taskbarCreatedMessage, 0, 0);
    ASSERT_EQ(onScreen.size(), DoubleTray().size());
    for (size_t i = 0; i < onScreen.size(); i++) {
        EXPECT_EQ(onScreen[i].id, DoubleTray()[i].id) << i;
        EXPECT_EQ(onScreen[i].tip, DoubleTray()[i].tip) << i;
    }
    EXPECT_EQ(0u, g_iconsMissing);
    EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
}

// ---- Each icon's own line on a re-add ----

const char *RoleOf(UINT key)
{
    return key == WEEKDAY ? "the weekday" : key == MONTH ? "the month" : "the day";
}

TEST_F(ShellRefusalTest, EachIconGetsBackItsOwnLineWhenTheIconsCarryDifferentQuotations)
{
    // A call of the set that times out for the month alone, while the shell holds it,
    // leaves the month on the quotation it had and the others on a new one.
    const struct {
        const char *what;
        Event event;
        bool nextDay;
        int busyAfter; // the calls before the month's, which go through
    } mixes[] = {
        { "a click whose modify of the month timed out",
          { "a left click", WM_TRAYNOTIFY, DAY, WM_LBUTTONDOWN }, false, 1 },
        { "\"Ok\" on a new day whose remove of the month timed out",
          { "\"Ok\"", WM_COMMAND, IDC_OK_BUTTON, 0 }, true, 0 },
    };
    const struct {
        const char *what;
        int refused; // the new shell's first calls that time out
    } readds[] = {
        { "a restore", 0 },
        { "a restore refused at first, then a retry", 2 },
    };
    for (const auto &m : mixes)
        for (const auto &r : readds) {
            SCOPED_TRACE(std::string(m.what) + ", " + r.what);
            SetLocalClock(2026, 12, 16, 10, 0, 0);
            StartQuietly(false);
            g_fakeNow += 1;
            if (m.nextDay)
                SetLocalClock(2026, 12, 17, 10, 0, 0);
            DoubleShellBusy(1, m.busyAfter);
            Deliver(dialog_, m.event);
            ASSERT_EQ(0u, g_iconsMissing) << "the shell holds every icon";
            ASSERT_EQ(0, QuoteOnTray(dialog_)) << "the icons carry one quotation";
            std::map<UINT, std::string> tips;
            for (UINT key : { WEEKDAY, MONTH, DAY })
                tips[key] = DoubleTrayIcon(dialog_, key)->tip;

            DoubleLoseTray();
            DoubleShellBusy(r.refused);
            DoubleSend(dialog_, g_taskbarCreatedMessage, 0, 0);
            if (r.refused != 0) {
                ASSERT_NE(0u, g_iconsMissing);
                ASSERT_TRUE(Retry(dialog_));
            }
            EXPECT_EQ((std::vector<UINT>{ WEEKDAY, MONTH, DAY }), TrayIds());
            for (UINT key : { WEEKDAY, MONTH, DAY }) {
                const TrayEntry *icon = DoubleTrayIcon(dialog_, key);
                ASSERT_NE(nullptr, icon) << RoleOf(key);
                EXPECT_EQ(tips[key], icon->tip) << RoleOf(key) << " lost its own line";
            }
            EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
        }
}

TEST_F(ShellRefusalTest, AnIconTheShellHeldThroughARefusedQuestionGetsItsRecordedLineAtTheRetry)
{
    // A click whose modify of one icon, and the question after it whether the shell
    // has that icon, timed out: the shell still shows it with the line from before the
    // click, and the retry finds it there.
    const struct {
        UINT key;
        int after; // the calls before that icon's modify, which go through
    } cases[] = { { WEEKDAY, 0 }, { MONTH, 1 }, { DAY, 2 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(RoleOf(c.key));
        StartQuietly(false);
        int added = QuoteOnTray(dialog_);
        ASSERT_NE(0, added);
        g_fakeNow += 1;
        DoubleShellBusy(2, c.after);
        TrayMouse(DAY, WM_LBUTTONDOWN);
        ASSERT_EQ(1u << c.key, g_iconsMissing);
        const UINT line = c.key - WEEKDAY;
        ASSERT_EQ(TipOfLine(IDS_QUOTE_BASE + 10 * added + line), DoubleTrayIcon(dialog_, c.key)->tip);
        int clicked = g_tipQuote[c.key];
        ASSERT_NE(added, clicked);

        ASSERT_TRUE(Retry(dialog_));
        EXPECT_EQ((std::vector<UINT>{ WEEKDAY, MONTH, DAY }), TrayIds());
        EXPECT_EQ(TipOfLine(IDS_QUOTE_BASE + 10 * clicked + line), DoubleTrayIcon(dialog_, c.key)->tip)
            << RoleOf(c.key) << " still shows the line from before the click";
        EXPECT_EQ(clicked, QuoteOnTray(dialog_));
        EXPECT_EQ(0u, g_iconsMissing);
        EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
    }
}

} // namespace
