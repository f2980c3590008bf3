// Start-up through the double: the option letters, the normal (modal, visible) and the
// quiet (modeless, hidden, own message loop) paths, and how each one ends.
#include "win_fixture.h"

#include "calendar.h"
#include "control_dialog.h"
#include "quote.h"
#include "resource.h"
#include "rollover.h"
#include "shared_state.h"
#include "tray_icons.h"

namespace {

using WinMainTest = WinTest;

int RunWinMain()
{
    // The argument that the C runtime passes is not what the program reads.
    static char runtimeArguments[] = "q b ignored";
    return WinMain(DoubleModule(), NULL, runtimeArguments, SW_SHOW);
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
            DoublePost(dialog, WM_TRAYNOTIFY, 203, WM_RBUTTONDOWN);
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
            EXPECT_EQ((std::vector<UINT>{ IDI_BLANK, 203, 312, 416 }), TrayIds());
            DoublePost(dialog, WM_TRAYNOTIFY, IDI_BLANK, WM_RBUTTONDOWN);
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

TEST_F(WinMainTest, TheProgramReadsTheFullCommandLineItself)
{
    DoubleSetCommandLine("Morvaine.exe");
    DoubleScript({ [] { DoublePost(DoubleLastDialog(), WM_COMMAND, IDCANCEL, 0); } });
    RunWinMain();
    EXPECT_EQ(0, g_quietStart) << "the runtime's argument text held a q";
    EXPECT_EQ(1u, DoubleCallsOf({ "GetCommandLineA" }).size());
}

} // namespace
