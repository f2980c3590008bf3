/*
 * Puts the Windows double and the program's globals into a known start state, drives the control
 * dialog with messages and reads the outcome back from the double's tray. Command, TrayMouse and
 * SetBlankOption act on dialog_, so OpenDialog or StartQuietly has to come first.
 */
#include "win_fixture.h"

#include "calendar.h"
#include "control_dialog.h"
#include "quote.h"
#include "resource.h"
#include "shared_state.h"
#include "tray_icons.h"

void ResetWinState()
{
    g_hInstance = DoubleModule();
    g_hDlg = NULL;
    g_quietStart = 0;
    g_blankAtStart = 0;
    g_iconsShown = 0;
    g_blankShown = 0;
    g_iconsMissing = 0;
    for (int &quote : g_tipQuote)
        quote = 0;
    g_retryDelayMs = 0;
    g_taskbarCreatedMessage = 0;
    g_exitChosen = 0;
}

void WinTest::SetUp()
{
    CoreTest::SetUp();
    DoubleReset();
    // Read once per test program, so the resources have to outlast the DoubleReset of later tests;
    // a failed read is remembered and fails those too.
    static const bool loaded = DoubleUseResources(MORVAINE_RES_FILE);
    ASSERT_TRUE(loaded) << "cannot read " << MORVAINE_RES_FILE;
    ResetWinState();
    SetLocalClock(2026, 12, 16, 10, 0, 0); // a Wednesday
}

void WinTest::TearDown()
{
    // Misuse recorded by the double fails a test even when its own expectations held.
    for (const std::string &v : DoubleViolations())
        ADD_FAILURE() << "Windows service misused: " << v;
    CoreTest::TearDown();
}

HWND WinTest::OpenDialog()
{
    dialog_ = DoubleOpenDialog(ControlDlgProc);
    return dialog_;
}

// dialog_ keeps the old handle until the next OpenDialog.
void WinTest::FreshProcess()
{
    DoubleReset();
    ResetCoreState();
    ResetWinState();
}

HWND WinTest::StartQuietly(bool spacer)
{
    FreshProcess();
    // Set after FreshProcess, which zeroes both flags, and before the dialog opens and consumes
    // them.
    g_quietStart = 1;
    g_blankAtStart = spacer ? 1 : 0;
    return OpenDialog();
}

INT_PTR WinTest::Command(WORD control, WORD notify)
{
    // The control goes in the low word: notify 1 with control 5 gives 0x10005.
    return DoubleSend(dialog_, WM_COMMAND, ((WPARAM)notify << 16) | control, 0);
}

INT_PTR WinTest::TrayMouse(UINT id, UINT mouse)
{
    return DoubleSend(dialog_, WM_TRAYNOTIFY, id, mouse);
}

void WinTest::SetBlankOption(bool checked)
{
    DoubleSetCheck(dialog_, IDC_ADD_BLANK, checked ? BST_CHECKED : BST_UNCHECKED);
}

std::string Shell(const char *action, UINT uid)
{
    return std::string("Shell_NotifyIconA ") + action + " " + std::to_string(uid);
}

std::vector<UINT> TrayIds()
{
    std::vector<UINT> ids;
    for (const TrayEntry &e : DoubleTray())
        ids.push_back(e.id);
    return ids;
}

std::vector<int> TrayImages()
{
    std::vector<int> images;
    for (const TrayEntry &e : DoubleTray())
        images.push_back(e.image);
    return images;
}

std::string TipOfLine(UINT stringId)
{
    const std::string *text = DoubleString(stringId);
    return text == nullptr ? std::string() : text->substr(0, 63);
}

int QuoteOnTray(HWND dialog)
{
    const TrayEntry *weekday = DoubleTrayIcon(dialog, TRAY_UID_WEEKDAY);
    const TrayEntry *month = DoubleTrayIcon(dialog, TRAY_UID_MONTH);
    const TrayEntry *day = DoubleTrayIcon(dialog, TRAY_UID_DAY);
    if (weekday == nullptr || month == nullptr || day == nullptr)
        return 0;
    for (int k = 1; k <= QUOTE_COUNT; k++) {
        // Quotation 3 has its lines at base + 30, 31 and 32.
        UINT s = IDS_QUOTE_BASE + 10 * k;
        if (weekday->tip == TipOfLine(s) && month->tip == TipOfLine(s + 1) &&
            day->tip == TipOfLine(s + 2))
            return k;
    }
    return 0;
}

int QuotesTaken()
{
    int taken = 0;
    // The sum is a count as long as each mark is 0 or 1.
    for (unsigned char used : g_quoteUsed)
        taken += used;
    return taken;
}

std::vector<int> TodaysImages()
{
    RefreshLocalTime();
    // Weekday and month count from 0, the day from 1: Wednesday 16 December adds 3, 11 and 16, for
    // images 203, 312 and 416.
    return { IDI_WEEKDAY_BASE + g_localTime.tm_wday, IDI_MONTH_BASE + g_localTime.tm_mon,
             IDI_DAY_BASE + g_localTime.tm_mday };
}
