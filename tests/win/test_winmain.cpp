// Start-up through the double: the option letters, the normal (modal, visible) and the
// quiet (modeless, hidden, own message loop) paths, and how each one ends.
#include "win_fixture.h"

#include <cstdio>

#include "calendar.h"
#include "clock.h"
#include "command_line.h"
#include "control_dialog.h"
#include "quote.h"
#include "resource.h"
#include "rollover.h"
#include "shared_state.h"
#include "tray_icons.h"

namespace {

using WinMainTest = WinTest;

// WinMain as the entry point calls it: with the command line after the program's name.
int RunWinMain()
{
    return WinMain(DoubleModule(), NULL, (LPSTR)SkipProgramName(GetCommandLineA()), SW_SHOW);
}

int RunWinMainWith(const char *arguments)
{
    static char text[64];
    snprintf(text, sizeof text, "%s", arguments);
    return WinMain(DoubleModule(), NULL, text, SW_SHOW);
}

TEST_F(WinMainTest, OptionLettersOnATableOfCommandLines)
{
    struct Case {
        const char *commandLine;
        int quiet;
        int blank;
    };
    const Case cases[] = {
        { "Morvaine.exe", 0, 0 },
        { "Morvaine.exe ", 0, 0 },
        { "Morvaine.exe /q", 1, 0 },
        { "Morvaine.exe Q", 1, 0 },
        { "Morvaine.exe quiet", 1, 0 },
        { "Morvaine.exe -b", 0, 1 },
        { "Morvaine.exe B", 0, 1 },
        { "Morvaine.exe qb", 1, 1 },
        { "Morvaine.exe /Q /B", 1, 1 },
        { "Morvaine.exe about", 0, 1 },
        { "Morvaine.exe\t\tq", 1, 0 },
        { "Morvaine.exe x", 0, 0 },
        // The program's own name does not count when quoted, blanks and all...
        { "\"C:\\Quick Books\\Morvaine.exe\"", 0, 0 },
        { "\"C:\\Quick Books\\Morvaine.exe\" -q", 1, 0 },
        { "\"C:\\Quick Books\\Morvaine.exe\"b", 0, 1 },
        { "\"B:\\Morvaine.exe", 0, 0 }, // a quote never closed: all of it is the name
        // ...but an unquoted name ends at its first blank.
        { "C:\\Quick Books\\Morvaine.exe", 0, 1 },
        { "C:\\Apps\\Quiet\\Morvaine.exe", 0, 0 },
        { "C:\\Apps\\Quiet\\Morvaine.exe a", 0, 0 },
        { "Q:\\Morvaine.exe", 0, 0 },
        { "", 0, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.commandLine);
        DoubleReset();
        ResetCoreState();
        ResetWinState();
        DoubleSetCommandLine(c.commandLine);
        bool shownAtInit = false;
        UINT checkedAtInit = 99;
        // Leave by "Exit" as soon as the loop runs.
        DoubleScript({ [&] {
            HWND dialog = DoubleLastDialog();
            shownAtInit = DoubleWindowVisible(dialog);
            checkedAtInit = IsDlgButtonChecked(dialog, IDC_ADD_BLANK);
            DoublePost(dialog, WM_COMMAND, IDCANCEL, 0);
        } });
        EXPECT_EQ(0, RunWinMain());
        EXPECT_EQ(c.quiet, g_quietStart);
        EXPECT_EQ(0, g_blankAtStart) << "consumed by the dialog";
        EXPECT_EQ((UINT)c.blank, checkedAtInit);
        EXPECT_EQ(c.quiet == 0, shownAtInit);
        EXPECT_EQ(c.quiet ? "CreateDialogParamA 103" : "DialogBoxParamA 103",
                  DoubleCallsOf({ "CreateDialogParamA", "DialogBoxParamA" }).at(0));
        EXPECT_FALSE(DoubleLoopStarved());
    }
}

TEST_F(WinMainTest, NormalStartShowsTheDialogAndAddsOnOk)
{
    DoubleSetCommandLine("\"C:\\Program Files\\Morvaine\\Morvaine.exe\"");
    g_quoteUsed[4] = 1; // left over from nowhere: start-up resets the rotation
    HWND dialog = NULL;
    DoubleScript({
        [&] {
            dialog = DoubleLastDialog();
            EXPECT_TRUE(DoubleWindowVisible(dialog));
            EXPECT_TRUE(DoubleTray().empty()) << "no icons before Ok";
            EXPECT_EQ(0, QuotesTaken());
            DoublePost(dialog, WM_COMMAND, IDC_OK_BUTTON, 0);
        },
        [&] {
            EXPECT_FALSE(DoubleWindowVisible(dialog));
            EXPECT_EQ(3u, DoubleTray().size());
            DoublePost(dialog, WM_TRAYNOTIFY, TRAY_UID_WEEKDAY, WM_RBUTTONDOWN);
        },
        [&] {
            EXPECT_TRUE(DoubleWindowVisible(dialog));
            DoublePost(dialog, WM_COMMAND, IDCANCEL, 0);
        },
    });
    EXPECT_EQ(0, RunWinMain());
    EXPECT_EQ(g_hInstance, DoubleModule());
    EXPECT_TRUE(DoubleTray().empty());
    EXPECT_FALSE(DoubleWindowAlive(dialog));
    EXPECT_EQ(1, DoubleDestroyMessages(dialog));
    EXPECT_EQ(1, DoubleDialogResult(dialog));
    EXPECT_FALSE(DoubleQuitPosted());
    EXPECT_EQ(3u, DoubleCallsOf({ "Shell_NotifyIconA NIM_DELETE" }).size())
        << "the remove at destruction finds the set gone";
    EXPECT_EQ(0, DoubleIconsAlive());
    EXPECT_FALSE(DoubleLoopStarved());
}

TEST_F(WinMainTest, NormalStartLeftOpenGetsItsIconsAtTheFirstTick)
{
    DoubleSetCommandLine("Morvaine.exe");
    HWND dialog = NULL;
    DoubleScript({
        [&] {
            dialog = DoubleLastDialog();
            EXPECT_EQ(60000u, DoubleTimerInterval(dialog, 1));
            g_fakeNow += 60;
            DoubleFireTimer(dialog, 1);
        },
        [&] {
            EXPECT_EQ(3u, DoubleTray().size());
            EXPECT_TRUE(DoubleWindowVisible(dialog));
            EXPECT_EQ((86400u - 10 * 3600 - 60) * 1000 - 120000, DoubleTimerInterval(dialog, 1));
            // Escape, like the close box, arrives as IDCANCEL.
            DoublePost(dialog, WM_COMMAND, IDCANCEL, 0);
        },
    });
    EXPECT_EQ(0, RunWinMain());
    EXPECT_TRUE(DoubleTray().empty());
    EXPECT_FALSE(DoubleLoopStarved());
}

TEST_F(WinMainTest, QuietStartRunsHiddenWithItsOwnLoopUntilExit)
{
    DoubleSetCommandLine("Morvaine.exe /q /b");
    HWND dialog = NULL;
    DoubleScript({
        [&] {
            dialog = DoubleLastDialog();
            EXPECT_FALSE(DoubleWindowVisible(dialog));
            EXPECT_EQ((std::vector<int>{ IDI_BLANK, 203, 312, 416 }), TrayImages());
            DoublePost(dialog, WM_TRAYNOTIFY, TRAY_UID_SPACER, WM_RBUTTONDOWN);
            // A thread message, not the dialog's: translated and dispatched.
            DoublePost(NULL, WM_APP + 5, 0, 0);
        },
        [&] {
            EXPECT_TRUE(DoubleWindowVisible(dialog));
            DoublePost(dialog, WM_COMMAND, IDC_OK_BUTTON, 0);
        },
        [&] {
            EXPECT_FALSE(DoubleWindowVisible(dialog));
            DoublePost(dialog, WM_COMMAND, IDCANCEL, 0);
        },
    });
    EXPECT_EQ(0, RunWinMain());
    EXPECT_TRUE(DoubleQuitPosted());
    EXPECT_FALSE(DoubleWindowAlive(dialog)) << "destroyed after the loop";
    EXPECT_EQ(1, DoubleDestroyMessages(dialog));
    EXPECT_TRUE(DoubleTray().empty());
    EXPECT_EQ(4u, DoubleCallsOf({ "Shell_NotifyIconA NIM_DELETE" }).size())
        << "destroying the dialog does not remove again";
    EXPECT_FALSE(DoubleLoopStarved());

    // Each message goes to IsDialogMessageA first; only the thread message, which the
    // dialog does not take, goes on to TranslateMessage and DispatchMessageA.
    std::vector<std::string> loop = DoubleCallsOf(
        { "GetMessageA", "IsDialogMessageA", "TranslateMessage", "DispatchMessageA",
          "DestroyWindow" });
    EXPECT_EQ((std::vector<std::string>{
                  "GetMessageA", "IsDialogMessageA", "GetMessageA", "IsDialogMessageA",
                  "TranslateMessage", "DispatchMessageA", "GetMessageA", "IsDialogMessageA",
                  "GetMessageA", "IsDialogMessageA", "GetMessageA", "DestroyWindow" }),
              loop);
}

TEST_F(WinMainTest, QuietLoopEndsOnAnErrorResultAndTheDialogsDestructionRemovesTheIcons)
{
    DoubleSetCommandLine("Morvaine.exe q");
    DoubleScript({}); // GetMessageA finds nothing and answers -1
    EXPECT_EQ(0, RunWinMain());
    EXPECT_TRUE(DoubleLoopStarved());
    HWND dialog = DoubleLastDialog();
    EXPECT_FALSE(DoubleWindowAlive(dialog));
    EXPECT_TRUE(DoubleTray().empty()) << "WM_DESTROY removed the set";
    EXPECT_EQ(0, DoubleIconsAlive());
}

TEST_F(WinMainTest, TheLettersComeFromWinMainsOwnArgumentText)
{
    struct Case {
        const char *commandLine; // what GetCommandLineA would say
        const char *arguments;   // what WinMain is given
        int quiet;
        int blank;
    };
    const Case cases[] = {
        { "Morvaine.exe", "q", 1, 0 },
        { "Morvaine.exe", "qb", 1, 1 },
        { "Morvaine.exe qb", "", 0, 0 },
        { "Morvaine.exe q", "about", 0, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        DoubleReset();
        ResetCoreState();
        ResetWinState();
        DoubleSetCommandLine(c.commandLine);
        DoubleScript({ [] { DoublePost(DoubleLastDialog(), WM_COMMAND, IDCANCEL, 0); } });
        EXPECT_EQ(0, RunWinMainWith(c.arguments));
        EXPECT_EQ(c.quiet, g_quietStart);
        EXPECT_EQ((std::vector<std::string>{ c.quiet ? "CreateDialogParamA 103"
                                                     : "DialogBoxParamA 103" }),
                  DoubleCallsOf({ "CreateDialogParamA", "DialogBoxParamA" }));
        EXPECT_TRUE(DoubleCallsOf({ "GetCommandLineA" }).empty())
            << "WinMain leaves the command line to the entry point";
    }
}

TEST_F(WinMainTest, WinMainRecordsTheModuleInstanceForEveryResourceLoad)
{
    g_hInstance = NULL; // as the process starts
    DoubleScript({ [] {
        EXPECT_EQ((std::vector<int>{ 203, 312, 416 }), TrayImages());
        EXPECT_NE(0, QuoteOnTray(DoubleLastDialog())) << "tips from the string table";
        DoublePost(DoubleLastDialog(), WM_COMMAND, IDCANCEL, 0);
    } });
    EXPECT_EQ(0, RunWinMainWith("q"));
    EXPECT_EQ(DoubleModule(), g_hInstance);
}

TEST_F(WinMainTest, AStartWhoseDialogCannotBeMadeEndsAtOnce)
{
    // With no dialog there is no icon and nothing to end the program with: a message
    // loop would wait for ever in a process nobody can see.
    for (const char *arguments : { "q", "" }) {
        SCOPED_TRACE(arguments);
        DoubleReset();
        ResetCoreState();
        ResetWinState();
        DoubleFailDialogCreation(true);
        DoubleScript({ [] { ADD_FAILURE() << "a message loop ran"; } });
        EXPECT_EQ(0, RunWinMainWith(arguments));
        EXPECT_TRUE(DoubleCallsOf({ "GetMessageA", "DestroyWindow" }).empty());
        EXPECT_FALSE(DoubleLoopStarved());
        EXPECT_TRUE(DoubleTray().empty());
    }
}

// ---- msvcrt.dll's 64-bit time functions ----

// msvcrt.dll loaded, exporting the double's own functions of these names.
void ExportCrtFunctions(const std::vector<const char *> &names)
{
    DoubleLoadCrt(true);
    for (const char *name : names)
        DoubleSetCrtExport(name, DoubleCrtFunction(name));
}

TEST_F(WinMainTest, TheDateComesFromMsvcrts64BitFunctionsWhereItHasAllThree)
{
    struct Case {
        const char *what;
        bool crtLoaded;
        std::vector<const char *> exports;
        bool wide;
    };
    const Case cases[] = {
        { "all three", true, { "_time64", "_localtime64", "_mktime64" }, true },
        { "no _mktime64", true, { "_time64", "_localtime64" }, false },
        { "no _localtime64", true, { "_time64", "_mktime64" }, false },
        { "no _time64", true, { "_localtime64", "_mktime64" }, false },
        { "an msvcrt.dll without them", true, {}, false },
        { "no msvcrt.dll", false, {}, false },
    };
    // Thursday 1 March 2040, 09:00 by msvcrt.dll's zone: past the end of a 32-bit time_t.
    const int64_t crtNine = DoubleCrtInstant(2040, 3, 1, 9, 0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoubleReset();
        ResetCoreState();
        ResetWinState();
        g_readClock = FakeClock; // the C library's own clock in these tests
        g_toLocalTime = StandardLocalTime;
        g_fromLocalTime = StandardMakeTime;
        DoubleSetCrtClock(crtNine);
        if (c.crtLoaded)
            ExportCrtFunctions(c.exports);
        std::vector<int> shown;
        DoubleScript({ [&] {
            shown = TrayImages();
            DoublePost(DoubleLastDialog(), WM_COMMAND, IDCANCEL, 0);
        } });
        EXPECT_EQ(0, RunWinMainWith("q"));
        if (c.wide) {
            EXPECT_EQ((std::vector<int>{ 204, 303, 401 }), shown) << "Thursday, March, the 1st";
            EXPECT_NE(FakeClock, g_readClock);
            DoubleSetCrtClock(crtNine + 6 * 3600); // 15:00: nine hours to midnight
            EXPECT_EQ(9u * 3600 * 1000, MsUntilMidnight());
            // Each of the core's three functions answers as msvcrt.dll's does, not as
            // the C library's (in UTC here, five and a half hours behind the DLL).
            EXPECT_EQ(crtNine + 6 * 3600, ReadClock()) << "the clock is not _time64";
            struct tm local = {};
            ASSERT_TRUE(ToLocalTime(crtNine + 6 * 3600, &local));
            EXPECT_EQ(15, local.tm_hour) << "the local time is not _localtime64's";
            CalendarTime instant = 0;
            ASSERT_TRUE(FromLocalTime(&local, &instant));
            EXPECT_EQ(crtNine + 6 * 3600, instant)
                << "the instant of a local reading is not _mktime64's";
        } else {
            EXPECT_EQ((std::vector<int>{ 203, 312, 416 }), shown) << "the C library's clock";
            EXPECT_EQ(FakeClock, g_readClock);
            EXPECT_EQ(StandardLocalTime, g_toLocalTime);
            EXPECT_EQ(StandardMakeTime, g_fromLocalTime);
        }
    }
}

TEST_F(WinMainTest, AFailingMsvcrtFunctionKeepsThePreviousDateAndAimsWithinTheDay)
{
    // Started quietly at 10:00 on Thursday 1 January 1970 by msvcrt.dll's clock; then
    // one of its functions fails from the next rollover tick on. On the first day of
    // 1970 a -1 read as an instant lies less than a day before midnight, where the
    // check of the day's length cannot catch it.
    struct Case {
        const char *what;
        const char *function; // the one that fails
        int calls, after;     // as DoubleCrtFails counts them, from the tick on
        int64_t tick;         // the DLL's clock at the tick
        std::vector<int> images;
        uint32_t msToMidnight;
    };
    const int64_t nextDay = DoubleCrtInstant(1970, 1, 2, 11, 0, 0);
    const int64_t noon = DoubleCrtInstant(1970, 1, 1, 12, 0, 0);
    const std::vector<int> first = { 204, 301, 401 };
    const Case cases[] = {
        // Without a failure the tick turns the date: what a kept date is told from.
        { "nothing fails", "", 0, 0, nextDay, { 205, 301, 402 }, 13 * 3600000u },
        // The date and the time of 10:00 are kept: fourteen hours to their midnight.
        { "_time64", "_time64", DOUBLE_CRT_FAILS_UNTIL_CLEARED, 0, nextDay, first, 14 * 3600000u },
        { "_localtime64", "_localtime64", DOUBLE_CRT_FAILS_UNTIL_CLEARED, 0, nextDay, first,
          14 * 3600000u },
        // The wall clock's twelve hours, whichever instant could not be placed.
        { "_mktime64 for now", "_mktime64", 1, 0, noon, first, 12 * 3600000u },
        { "_mktime64 for midnight", "_mktime64", 1, 1, noon, first, 12 * 3600000u },
        { "_mktime64 for both", "_mktime64", 2, 0, noon, first, 12 * 3600000u },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FreshProcess();
        ExportCrtFunctions({ "_time64", "_localtime64", "_mktime64" });
        DoubleSetCrtClock(DoubleCrtInstant(1970, 1, 1, 10, 0, 0));
        std::vector<int> started, afterTick;
        UINT rolloverMs = 0;
        DoubleScript({ [&] {
            HWND dialog = DoubleLastDialog();
            started = TrayImages();
            DoubleSetCrtClock(c.tick);
            DoubleCrtFails(c.function, c.calls, c.after);
            DoubleFireTimer(dialog, ID_ROLLOVER_TIMER);
            afterTick = TrayImages();
            rolloverMs = DoubleTimerInterval(dialog, ID_ROLLOVER_TIMER);
            DoublePost(dialog, WM_COMMAND, IDCANCEL, 0);
        } });
        EXPECT_EQ(0, RunWinMainWith("q"));
        ASSERT_EQ(first, started) << "the start's date";
        EXPECT_EQ(c.images, afterTick) << "the date after the tick";
        EXPECT_EQ(c.msToMidnight - LEAD_TIME_MS, rolloverMs)
            << "the rollover timer is not aimed at two minutes before the midnight of the "
               "date shown (" << c.msToMidnight / 1000 << " s ahead)";
    }
}

} // namespace
