// Three situations that a tray program easily gets wrong, and how this one answers
// them: "Ok" after the date turned, a restarted shell, and a clock that jumped or a
// machine that slept.
#include "win_fixture.h"

#include "calendar.h"
#include "control_dialog.h"
#include "resource.h"
#include "rollover.h"
#include "shared_state.h"
#include "tray_icons.h"

namespace {

using RecoveryTest = WinTest;

struct Instant {
    int y, mo, d, h, mi, s;
};

// ---- "Ok" after the date turned ----

TEST_F(RecoveryTest, OkAfterTheDateTurnedReplacesTheOldSetInsteadOfStrandingIt)
{
    struct Case {
        const char *what;
        Instant added, pressed;
        bool spacer;
    };
    const Case cases[] = {
        { "midnight", { 2026, 12, 16, 23, 59, 50 }, { 2026, 12, 17, 0, 0, 2 }, false },
        { "midnight, spacer", { 2026, 12, 16, 23, 59, 50 }, { 2026, 12, 17, 0, 0, 2 }, true },
        { "new month", { 2026, 1, 31, 23, 59, 59 }, { 2026, 2, 1, 0, 0, 1 }, false },
        { "new year", { 2026, 12, 31, 23, 59, 59 }, { 2027, 1, 1, 0, 0, 1 }, true },
        // Same weekday a week later: only the day of the month differs.
        { "a week on", { 2026, 12, 16, 10, 0, 0 }, { 2026, 12, 23, 10, 0, 0 }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoubleReset();
        ResetCoreState();
        ResetWinState();
        SetLocalClock(c.added.y, c.added.mo, c.added.d, c.added.h, c.added.mi, c.added.s);
        OpenDialog();
        SetBlankOption(c.spacer);
        Command(IDC_OK_BUTTON);
        std::vector<UINT> oldKeys = TrayIds();
        SetLocalClock(c.pressed.y, c.pressed.mo, c.pressed.d, c.pressed.h, c.pressed.mi,
                      c.pressed.s);
        DoubleClearCalls();
        Command(IDC_OK_BUTTON);

        std::vector<std::string> shell = DoubleCallsOf({ "Shell_NotifyIconA" });
        size_t removes = oldKeys.size();
        ASSERT_EQ(removes * 2, shell.size());
        for (size_t i = 0; i < removes; i++)
            EXPECT_EQ(0u, shell[i].find("Shell_NotifyIconA NIM_DELETE")) << "removes first";
        // The keys are the same as before, so an add alone would have been refused:
        // the new date shows because the old set went first.
        std::vector<int> expected = TodaysImages();
        if (c.spacer)
            expected.insert(expected.begin(), IDI_BLANK);
        EXPECT_EQ(expected, TrayImages()) << "the new date's images";
        EXPECT_EQ(oldKeys, TrayIds());
        EXPECT_NE(0, QuoteOnTray(dialog_));

        // Every later remove reaches the whole set.
        UpdateTrayIcons(NIM_DELETE);
        EXPECT_TRUE(DoubleTray().empty());
    }
}

TEST_F(RecoveryTest, OkOnTheSameDateStillDoesNotRemove)
{
    OpenDialog();
    Command(IDC_OK_BUTTON);
    SetLocalClock(2026, 12, 16, 23, 59, 59);
    DoubleClearCalls();
    Command(IDC_OK_BUTTON);
    EXPECT_TRUE(DoubleCallsOf({ "Shell_NotifyIconA NIM_DELETE" }).empty());
    EXPECT_EQ(3u, DoubleCallsOf({ "Shell_NotifyIconA NIM_ADD" }).size());
    EXPECT_EQ(2, QuotesTaken());
}

TEST_F(RecoveryTest, AddAloneAfterMidnightWouldKeepTheOldDate)
{
    // What the shell would show if "Ok" only added: every key is held, so every add
    // is refused and the old date stays. This pins down the situation the Ok handling
    // guards against, with the routine itself.
    OpenDialog();
    SetLocalClock(2026, 12, 16, 23, 59, 50);
    Command(IDC_OK_BUTTON);
    SetLocalClock(2026, 12, 17, 0, 0, 2);
    UpdateTrayIcons(NIM_ADD);
    EXPECT_EQ((std::vector<int>{ 203, 312, 416 }), TrayImages());
    UpdateTrayIcons(NIM_DELETE);
    EXPECT_TRUE(DoubleTray().empty()) << "a remove still reaches every key";
}

// ---- The shell restarted ----

TEST_F(RecoveryTest, ARestartedShellGetsTheSetBackAsItWas)
{
    g_quietStart = 1;
    g_blankAtStart = 1;
    OpenDialog();
    std::vector<TrayEntry> before = DoubleTray();
    ASSERT_EQ(4u, before.size());
    int taken = QuotesTaken();
    // The user cleared the check box but has not pressed "Ok" yet.
    SetBlankOption(false);
    DoubleLoseTray();
    DoubleClearCalls();
    UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    EXPECT_EQ(TRUE, DoubleSend(dialog_, taskbarCreated, 0, 0));

    ASSERT_EQ(before.size(), DoubleTray().size());
    for (size_t i = 0; i < before.size(); i++) {
        EXPECT_EQ(before[i].id, DoubleTray()[i].id);
        EXPECT_EQ(before[i].image, DoubleTray()[i].image);
        EXPECT_EQ(before[i].tip, DoubleTray()[i].tip);
        EXPECT_EQ(0x8064u, DoubleTray()[i].callbackMessage);
    }
    EXPECT_EQ(taken, QuotesTaken()) << "the same quotation, not a new one";
    EXPECT_EQ(1, g_iconsShown);
    EXPECT_EQ(1, g_blankShown);
    EXPECT_EQ(0, DoubleIconsAlive());
    EXPECT_TRUE(DoubleCallsOf({ "Shell_NotifyIconA NIM_DELETE" }).empty());

    // The restored set answers as before: a right click reaches the dialog, and a
    // remove takes all four.
    TrayMouse(TRAY_UID_SPACER, WM_RBUTTONDOWN);
    EXPECT_TRUE(DoubleWindowVisible(dialog_));
    Command(IDCANCEL);
    EXPECT_TRUE(DoubleTray().empty());
}

TEST_F(RecoveryTest, ARestartedShellGetsNothingBeforeTheFirstAddOrAfterExit)
{
    OpenDialog();
    UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    DoubleClearCalls();
    EXPECT_EQ(TRUE, DoubleSend(dialog_, taskbarCreated, 0, 0));
    EXPECT_TRUE(DoubleTray().empty());
    Command(IDC_OK_BUTTON);
    g_quietStart = 1; // "Exit" of the hidden dialog; it posts WM_QUIT
    Command(IDCANCEL);
    DoubleClearCalls();
    DoubleSend(dialog_, taskbarCreated, 0, 0);
    EXPECT_TRUE(DoubleTray().empty());
    EXPECT_TRUE(DoubleCallsOf({ "Shell_NotifyIconA" }).empty());
}

TEST_F(RecoveryTest, ARestoredSetOfAnOldDateIsStillRolledOver)
{
    // The shell restarts after midnight, before the rollover tick: the old date comes
    // back, and the tick then replaces all of it.
    SetLocalClock(2026, 12, 16, 23, 59, 57);
    g_quietStart = 1;
    OpenDialog();
    SetLocalClock(2026, 12, 17, 0, 0, 1);
    DoubleLoseTray();
    DoubleSend(dialog_, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
    EXPECT_EQ((std::vector<int>{ 203, 312, 416 }), TrayImages());
    DoubleFireTimer(dialog_, 1);
    EXPECT_EQ((std::vector<int>{ 204, 312, 417 }), TrayImages());
}

TEST_F(RecoveryTest, TheTaskbarMessageIsRegisteredAtInitialisation)
{
    EXPECT_EQ(FALSE, ControlDlgProc(NULL, RegisterWindowMessageA("TaskbarCreated"), 0, 0))
        << "not known before the dialog starts";
    DoubleClearCalls();
    OpenDialog();
    EXPECT_EQ(1u, DoubleCallsOf({ "RegisterWindowMessageA TaskbarCreated" }).size());
    EXPECT_EQ(RegisterWindowMessageA("TaskbarCreated"), g_taskbarCreatedMessage);
}

// ---- The clock jumped, or the machine slept ----

struct WakeCase {
    const char *what;
    UINT message;
    WPARAM wParam;
};

const WakeCase WAKE_CASES[] = {
    { "time change", WM_TIMECHANGE, 0 },
    { "resume, automatic", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC },
    { "resume, by the user", WM_POWERBROADCAST, PBT_APMRESUMESUSPEND },
};

// A fresh program whose icons were added by "Ok" at 10:00 on 16 December 2026.
class WakeTest : public RecoveryTest {
protected:
    void StartWithIconsAtTen()
    {
        DoubleReset();
        ResetCoreState();
        ResetWinState();
        SetLocalClock(2026, 12, 16, 10, 0, 0);
        OpenDialog();
        Command(IDC_OK_BUTTON);
    }
};

TEST_F(WakeTest, AWakeOnANewDateRearmsAndRebuildsAtOnce)
{
    for (const WakeCase &c : WAKE_CASES) {
        SCOPED_TRACE(c.what);
        StartWithIconsAtTen();
        g_fakeNow += 60;
        DoubleFireTimer(dialog_, 1); // aimed at 23:58 tonight
        // Asleep until 14:00 the next day: the timer's count does not know that.
        SetLocalClock(2026, 12, 17, 14, 0, 0);
        DoubleClearCalls();
        EXPECT_EQ(TRUE, DoubleSend(dialog_, c.message, c.wParam, 0));
        std::vector<std::string> calls = DoubleCallsOf({ "SetTimer", "Shell_NotifyIconA" });
        ASSERT_EQ(7u, calls.size());
        EXPECT_EQ("SetTimer 1 " + std::to_string(10 * 3600 * 1000u - 120000), calls[0]);
        EXPECT_EQ((std::vector<int>{ 204, 312, 417 }), TrayImages());
        EXPECT_NE(0, QuoteOnTray(dialog_));
    }
}

TEST_F(WakeTest, AWakeOnTheSameDateOnlyReAims)
{
    for (const WakeCase &c : WAKE_CASES) {
        SCOPED_TRACE(c.what);
        StartWithIconsAtTen();
        // The clock was set on to 23:57:30 the same day: polling starts at once.
        SetLocalClock(2026, 12, 16, 23, 57, 30);
        DoubleClearCalls();
        EXPECT_EQ(TRUE, DoubleSend(dialog_, c.message, c.wParam, 0));
        EXPECT_EQ((std::vector<std::string>{ "SetTimer 1 5000" }),
                  DoubleCallsOf({ "SetTimer", "Shell_NotifyIconA" }));
        EXPECT_EQ(1, g_nearMidnight);
    }
}

TEST_F(RecoveryTest, OtherPowerEventsAreLeftToTheDefault)
{
    OpenDialog();
    Command(IDC_OK_BUTTON);
    SetLocalClock(2026, 12, 17, 9, 0, 0);
    DoubleClearCalls();
    for (WPARAM event : { (WPARAM)PBT_APMQUERYSUSPEND, (WPARAM)PBT_APMSUSPEND,
                          (WPARAM)PBT_APMPOWERSTATUSCHANGE })
        EXPECT_EQ(FALSE, DoubleSend(dialog_, WM_POWERBROADCAST, event, 0)) << event;
    EXPECT_TRUE(DoubleCalls().empty());
    EXPECT_EQ((std::vector<int>{ 203, 312, 416 }), TrayImages());
}

// ---- After "Exit" ----

TEST_F(RecoveryTest, NothingThatArrivesAfterExitBringsTheIconsBack)
{
    struct Late {
        const char *what;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    const Late lates[] = {
        { "time change", WM_TIMECHANGE, 0, 0 },
        { "resume", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0 },
        { "resume by the user", WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0 },
        { "rollover tick", WM_TIMER, ID_ROLLOVER_TIMER, 0 },
        { "retry tick", WM_TIMER, ID_RETRY_TIMER, 0 },
        { "double click", WM_TRAYNOTIFY, TRAY_UID_DAY, WM_LBUTTONDBLCLK },
        { "Ok", WM_COMMAND, IDC_OK_BUTTON, 0 },
        { "Regroup", WM_COMMAND, IDC_REGROUP, 0 },
    };
    for (const Late &late : lates) {
        SCOPED_TRACE(late.what);
        SetLocalClock(2026, 12, 16, 23, 59, 30);
        StartQuietly(false);
        Command(IDCANCEL); // posts WM_QUIT; the loop has not ended yet
        // The date turned, so a rollover decision now would rebuild.
        SetLocalClock(2026, 12, 17, 0, 0, 5);
        DoubleClearCalls();
        EXPECT_EQ(TRUE, DoubleSend(dialog_, late.message, late.wParam, late.lParam));
        EXPECT_TRUE(DoubleCallsOf({ "SetTimer", "Shell_NotifyIconA", "ShowWindow" }).empty());
        EXPECT_TRUE(DoubleTray().empty());
        EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_ROLLOVER_TIMER));
        EXPECT_EQ(0, g_iconsShown);
    }
}

TEST_F(RecoveryTest, ARetryStillDueAtExitAddsNothing)
{
    DoubleShellBusy(DOUBLE_SHELL_BUSY_UNTIL_CLEARED);
    g_quietStart = 1;
    OpenDialog();
    Command(IDCANCEL);
    DoubleShellBusy(0);
    DoubleClearCalls();
    DoubleSend(dialog_, WM_TIMER, ID_RETRY_TIMER, 0);
    DoubleSend(dialog_, g_taskbarCreatedMessage, 0, 0);
    EXPECT_TRUE(DoubleCallsOf({ "SetTimer", "Shell_NotifyIconA" }).empty());
    EXPECT_TRUE(DoubleTray().empty());
    EXPECT_EQ(0u, DoubleTimerInterval(dialog_, ID_RETRY_TIMER));
}

} // namespace
