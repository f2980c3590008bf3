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

CalendarTime g_crtNow = 0;

int64_t CrtTime64(int64_t *now)
{
    if (now != nullptr)
        *now = g_crtNow;
    return g_crtNow;
}

struct tm *CrtLocalTime64(const int64_t *t)
{
    static struct tm result;
    time_t v = (time_t)*t;
    return localtime_r(&v, &result);
}

int64_t CrtMakeTime64(struct tm *local)
{
    return mktime(local);
}

template <typename Function>
FARPROC Export(Function f)
{
    return (FARPROC)(void (*)())f;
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
    // Thursday 1 March 2040, 09:00 UTC: past the end of a 32-bit time_t.
    g_crtNow = 2214205200LL;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DoubleReset();
        ResetCoreState();
        ResetWinState();
        g_readClock = FakeClock; // the C library's own clock in these tests
        g_toLocalTime = StandardLocalTime;
        g_fromLocalTime = StandardMakeTime;
        DoubleLoadCrt(c.crtLoaded);
        for (const char *name : c.exports)
            DoubleSetCrtExport(name, name[1] == 't'   ? Export(CrtTime64)
                                     : name[1] == 'l' ? Export(CrtLocalTime64)
                                                      : Export(CrtMakeTime64));
        std::vector<int> shown;
        DoubleScript({ [&] {
            shown = TrayImages();
            DoublePost(DoubleLastDialog(), WM_COMMAND, IDCANCEL, 0);
        } });
        EXPECT_EQ(0, RunWinMainWith("q"));
        if (c.wide) {
            EXPECT_EQ((std::vector<int>{ 204, 303, 401 }), shown) << "Thursday, March, the 1st";
            EXPECT_NE(FakeClock, g_readClock);
            g_crtNow += 6 * 3600; // 15:00 by the 64-bit clock: nine hours to midnight
            EXPECT_EQ(9u * 3600 * 1000, MsUntilMidnight());
        } else {
            EXPECT_EQ((std::vector<int>{ 203, 312, 416 }), shown) << "the C library's clock";
            EXPECT_EQ(FakeClock, g_readClock);
            EXPECT_EQ(StandardLocalTime, g_toLocalTime);
            EXPECT_EQ(StandardMakeTime, g_fromLocalTime);
        }
    }
}

} // namespace
