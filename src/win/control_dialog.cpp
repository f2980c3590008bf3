#include "control_dialog.h"

#include "calendar.h"
#include "resource.h"
#include "rollover.h"
#include "shared_state.h"
#include "tray_icons.h"

UINT g_taskbarCreatedMessage = 0;
int g_exitChosen = 0;

static void RebuildTrayIcons()
{
    UpdateTrayIcons(NIM_DELETE);
    UpdateTrayIcons(NIM_ADD);
}

// True when an add now would give the date icons other identifiers than the last
// add did (the date turned since, and the rollover tick has not come yet).
static bool DateChangedSinceLastAdd()
{
    RefreshLocalTime();
    return DateDiffersFromIcons();
}

static void OnInitDialog(HWND window)
{
    g_hDlg = window;
    if (g_blankAtStart == 1) {
        CheckDlgButton(window, IDC_ADD_BLANK, BST_CHECKED);
        g_blankAtStart = 0;
    }
    SetTimer(window, ID_ROLLOVER_TIMER, FIRST_INTERVAL_MS, NULL);
    // Explorer broadcasts this after it restarts, with an empty notification area.
    g_taskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
    if (g_quietStart == 1)
        UpdateTrayIcons(NIM_ADD);
}

// "Exit", Escape and the close box.
static void OnExit(HWND window)
{
    g_exitChosen = 1;
    UpdateTrayIcons(NIM_DELETE);
    KillTimer(window, ID_ROLLOVER_TIMER);
    if (g_quietStart == 1)
        PostQuitMessage(0);
    else
        EndDialog(window, 1);
}

static void OnOk(HWND window)
{
    ShowWindow(window, SW_HIDE);
    // A repeated add of the same keys is refused by the shell and changes nothing. A
    // changed spacer option, or a date that turned since the last add, needs the old
    // set removed first: an add would put the new date's icons beside the old ones,
    // and the old ones would then be out of reach of every later remove.
    if (g_iconsShown == 1 &&
        (BlankOptionChecked() != g_blankShown || DateChangedSinceLastAdd()))
        UpdateTrayIcons(NIM_DELETE);
    UpdateTrayIcons(NIM_ADD);
}

static void OnCommand(HWND window, WORD control)
{
    switch (control) {
    case IDCANCEL:
        OnExit(window);
        break;
    case IDC_REGROUP:
        RebuildTrayIcons();
        break;
    case IDC_OK_BUTTON:
        OnOk(window);
        break;
    }
    // Anything else (the check box, IDOK from the Enter key) waits for the next add.
}

// One rollover decision, carried out in order: re-arm, then rebuild.
static void OnRolloverTick()
{
    RolloverOutcome outcome = OnRolloverTimer();
    if (outcome.rearm)
        SetTimer(g_hDlg, ID_ROLLOVER_TIMER, outcome.intervalMs, NULL);
    if (outcome.rebuild)
        RebuildTrayIcons();
}

static void OnTimer(WPARAM timer)
{
    if (timer == ID_ROLLOVER_TIMER)
        OnRolloverTick();
    else if (timer == ID_RETRY_TIMER)
        RetryTrayIcons();
}

static void ShowNextQuoteOnDateIcon(WPARAM icon)
{
    if (icon == TRAY_UID_WEEKDAY || icon == TRAY_UID_MONTH || icon == TRAY_UID_DAY)
        UpdateTrayIcons(NIM_MODIFY);
}

static void OnTrayNotify(HWND window, WPARAM icon, LPARAM mouseMessage)
{
    switch ((UINT)mouseMessage) {
    case WM_LBUTTONDOWN:
        ShowNextQuoteOnDateIcon(icon);
        break;
    case WM_LBUTTONDBLCLK:
        RebuildTrayIcons();
        ShowNextQuoteOnDateIcon(icon);
        break;
    case WM_RBUTTONDOWN:
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
        break;
    }
}

// The clock was set or the machine woke up: the date may have turned while no tick
// came, so the rollover decision is taken at once rather than at the next tick,
// which may be hours away.
static BOOL OnPowerBroadcast(WPARAM event)
{
    if (event != PBT_APMRESUMEAUTOMATIC && event != PBT_APMRESUMESUSPEND)
        return FALSE;
    OnRolloverTick();
    return TRUE;
}

static void OnDestroy()
{
    UpdateTrayIcons(NIM_DELETE);
}

// What may still arrive between "Exit" and the end of the dialog: a message already
// queued, a tick, a time change or a resume. Each of them could add icons or arm a
// timer again, so after "Exit" they are taken and dropped. ("TaskbarCreated" and a
// retry find the set removed and do nothing by themselves.)
static bool ComesTooLate(UINT message)
{
    switch (message) {
    case WM_COMMAND:
    case WM_TIMER:
    case WM_TRAYNOTIFY:
    case WM_TIMECHANGE:
    case WM_POWERBROADCAST:
        return g_exitChosen == 1;
    }
    return false;
}

INT_PTR CALLBACK ControlDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (ComesTooLate(message))
        return TRUE;
    switch (message) {
    case WM_INITDIALOG:
        OnInitDialog(window);
        return TRUE; // focus to the first tab stop, "Ok"
    case WM_COMMAND:
        OnCommand(window, LOWORD(wParam));
        return TRUE;
    case WM_TIMER:
        OnTimer(wParam);
        return TRUE;
    case WM_TRAYNOTIFY:
        OnTrayNotify(window, wParam, lParam);
        return TRUE;
    case WM_TIMECHANGE:
        OnRolloverTick();
        return TRUE;
    case WM_POWERBROADCAST:
        return OnPowerBroadcast(wParam);
    case WM_DESTROY:
        OnDestroy();
        return TRUE;
    }
    if (g_taskbarCreatedMessage != 0 && message == g_taskbarCreatedMessage) {
        // The new shell has none of our icons: add back the set that was shown.
        RestoreTrayIcons();
        return TRUE;
    }
    return FALSE;
}
