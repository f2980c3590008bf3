#include "tray_icons.h"

#include <cstring>

#include "calendar.h"
#include "quote.h"
#include "resource.h"
#include "shared_state.h"

int g_iconsShown = 0;
int g_blankShown = 0;
unsigned g_iconsMissing = 0;
int g_tipQuote[TRAY_UID_DAY + 1] = {};
UINT g_retryDelayMs = 0;

#if defined(_WIN32) && !defined(_WIN64)
static_assert(NOTIFYICONDATAA_V1_SIZE == TRAY_RECORD_SIZE, "the shell's first record layout");
#endif
static_assert(sizeof BLANK_TIP_TEXT <= TIP_CHARS, "the spacer's tip fits the record");
// The keys run in the add order, spacer first, so "every key after this one" is the
// rest of the set in the order the shell should get it.
static_assert(TRAY_UID_SPACER < TRAY_UID_WEEKDAY && TRAY_UID_WEEKDAY < TRAY_UID_MONTH &&
              TRAY_UID_MONTH < TRAY_UID_DAY, "keys in the add order");
static_assert(TRAY_UID_DAY < 32, "one bit per key in g_iconsMissing");

// The icon handles one call has loaded, by key; the shell keeps its own copies, so
// each one is destroyed before the call returns.
struct LoadedIcons {
    HICON handle[TRAY_UID_DAY + 1];
    bool loaded[TRAY_UID_DAY + 1];
};

int BlankOptionChecked()
{
    return IsDlgButtonChecked(g_hDlg, IDC_ADD_BLANK) == BST_CHECKED ? 1 : 0;
}

static unsigned KeyBit(UINT uid)
{
    return 1u << uid;
}

// The image of a key, loaded once per call.
static HICON ImageOf(UINT uid, LoadedIcons *icons)
{
    if (!icons->loaded[uid]) {
        icons->handle[uid] = (HICON)LoadImageA(g_hInstance, MAKEINTRESOURCEA(IconImageId((int)uid)),
                                               IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR);
        icons->loaded[uid] = true;
    }
    return icons->handle[uid];
}

static void DestroyLoadedIcons(const LoadedIcons &icons)
{
    const UINT order[] = { TRAY_UID_SPACER, TRAY_UID_WEEKDAY, TRAY_UID_DAY, TRAY_UID_MONTH };
    for (UINT uid : order)
        if (icons.handle[uid] != NULL)
            DestroyIcon(icons.handle[uid]);
}

// The fields that are the same for every icon of one call.
static void PrepareRecord(NOTIFYICONDATAA *data)
{
    memset(data, 0, sizeof *data);
    data->cbSize = TRAY_RECORD_SIZE;
    data->hWnd = g_hDlg;
    data->uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data->uCallbackMessage = WM_TRAYNOTIFY;
}

// Whether the shell holds the icon with this key now. A modify that changes nothing
// (uFlags 0) succeeds exactly for an icon the shell has, so it tells a refused
// repeated add (the icon is there as it was) from a refused add of an icon the shell
// does not have (a taskbar that is not ready or timed out), which must be tried again.
static bool ShellHoldsIcon(UINT uid)
{
    NOTIFYICONDATAA probe;
    PrepareRecord(&probe);
    probe.uFlags = 0;
    probe.uID = uid;
    return Shell_NotifyIconA(NIM_MODIFY, &probe) != FALSE;
}

// Hands one icon to the shell: its image and its tip, for a date icon the line of
// quotation "quote" that belongs to it. Notes what became of it: taken, kept as it
// was by a shell that already had it, or missing.
static BOOL SendIcon(DWORD action, UINT uid, int quote, NOTIFYICONDATAA *data,
                     LoadedIcons *icons)
{
    data->hIcon = ImageOf(uid, icons);
    if (uid == TRAY_UID_SPACER)
        memcpy(data->szTip, BLANK_TIP_TEXT, sizeof BLANK_TIP_TEXT);
    else
        LoadStringA(g_hInstance, QuoteLineId(quote, (int)uid), data->szTip, TIP_CHARS);
    data->uID = uid;
    BOOL result = Shell_NotifyIconA(action, data);
    bool kept = result == FALSE && ShellHoldsIcon(uid);
    if (result == FALSE && !kept)
        g_iconsMissing |= KeyBit(uid);
    else
        g_iconsMissing &= ~KeyBit(uid);
    if (!kept) // a kept icon carries what it carried before
        g_tipQuote[uid] = quote;
    return result;
}

// The weekday, month and day icons with the next quotation, in that order. The
// weekday's image is loaded before the pick, as every add and modify has done.
static BOOL SendDateIcons(DWORD action, NOTIFYICONDATAA *data, LoadedIcons *icons)
{
    ImageOf(TRAY_UID_WEEKDAY, icons);
    int k = PickQuote();
    SendIcon(action, TRAY_UID_WEEKDAY, k, data, icons);
    SendIcon(action, TRAY_UID_MONTH, k, data, icons);
    return SendIcon(action, TRAY_UID_DAY, k, data, icons);
}

static void StopRetries()
{
    if (g_retryDelayMs != 0) {
        KillTimer(g_hDlg, ID_RETRY_TIMER);
        g_retryDelayMs = 0;
    }
}

// After an add, a modify or a restore: the retry timer runs while an icon is missing,
// and a timer already counting is left to its count.
static void RetryWhileMissing()
{
    if (g_iconsMissing == 0)
        StopRetries();
    else if (g_retryDelayMs == 0) {
        g_retryDelayMs = RETRY_FIRST_MS;
        SetTimer(g_hDlg, ID_RETRY_TIMER, g_retryDelayMs, NULL);
    }
}

static BOOL AddTrayIcons(NOTIFYICONDATAA *data, LoadedIcons *icons)
{
    ComputeDateIconIds();
    if (BlankOptionChecked() != 0) {
        SendIcon(NIM_ADD, TRAY_UID_SPACER, 0, data, icons);
        g_blankShown = 1;
    }
    BOOL result = SendDateIcons(NIM_ADD, data, icons);
    g_iconsShown = 1;
    RetryWhileMissing();
    return result;
}

static BOOL ModifyTrayIcons(NOTIFYICONDATAA *data, LoadedIcons *icons)
{
    if (g_iconsShown == 0)
        return FALSE;
    // The date is not recomputed: the icons keep the date they were added with.
    BOOL result = SendDateIcons(NIM_MODIFY, data, icons);
    RetryWhileMissing();
    return result;
}

static BOOL RemoveTrayIcons(NOTIFYICONDATAA *data)
{
    if (g_iconsShown == 0)
        return FALSE;
    // The shell finds an icon to remove by window and uID alone.
    if (g_blankShown == 1) {
        data->uID = TRAY_UID_SPACER;
        Shell_NotifyIconA(NIM_DELETE, data);
        g_blankShown = 0;
    }
    data->uID = TRAY_UID_MONTH;
    Shell_NotifyIconA(NIM_DELETE, data);
    data->uID = TRAY_UID_WEEKDAY;
    Shell_NotifyIconA(NIM_DELETE, data);
    data->uID = TRAY_UID_DAY;
    BOOL result = Shell_NotifyIconA(NIM_DELETE, data);
    g_iconsShown = 0;
    g_iconsMissing = 0;
    StopRetries();
    return result;
}

BOOL UpdateTrayIcons(DWORD action)
{
    NOTIFYICONDATAA data;
    PrepareRecord(&data);
    LoadedIcons icons = {};
    BOOL result = FALSE;
    switch (action) {
    case NIM_ADD:
        result = AddTrayIcons(&data, &icons);
        break;
    case NIM_MODIFY:
        result = ModifyTrayIcons(&data, &icons);
        break;
    case NIM_DELETE:
        result = RemoveTrayIcons(&data);
        break;
    }
    DestroyLoadedIcons(icons);
    return result;
}

// Adds the missing icons of the set with the image and tip that each one has in the
// set. A shell shows icons in the order they come, so the icons after the first
// missing one are taken out and added again behind it.
static BOOL AddMissingIcons()
{
    UINT first = g_blankShown == 1 ? TRAY_UID_SPACER : TRAY_UID_WEEKDAY;
    while (first <= TRAY_UID_DAY && (g_iconsMissing & KeyBit(first)) == 0)
        first++;
    NOTIFYICONDATAA data;
    PrepareRecord(&data);
    for (UINT uid = first + 1; uid <= TRAY_UID_DAY; uid++)
        if ((g_iconsMissing & KeyBit(uid)) == 0) {
            data.uID = uid;
            Shell_NotifyIconA(NIM_DELETE, &data);
        }
    LoadedIcons icons = {};
    BOOL result = FALSE;
    for (UINT uid = first; uid <= TRAY_UID_DAY; uid++) {
        result = SendIcon(NIM_ADD, uid, g_tipQuote[uid], &data, &icons);
        // The shell had it after all (a call that timed out was carried out late):
        // make it show what the set says.
        if (result == FALSE && (g_iconsMissing & KeyBit(uid)) == 0)
            Shell_NotifyIconA(NIM_MODIFY, &data);
    }
    DestroyLoadedIcons(icons);
    return result;
}

BOOL RestoreTrayIcons()
{
    if (g_iconsShown == 0)
        return FALSE;
    // The spacer as it was added, not as the check box says now: the user changes the
    // set through "Ok" and "Regroup", not by restarting the shell. Every icon counts
    // as missing; one that the shell still has refuses the add and is only given its
    // image and tip again, which it shows already.
    g_iconsMissing = KeyBit(TRAY_UID_WEEKDAY) | KeyBit(TRAY_UID_MONTH) | KeyBit(TRAY_UID_DAY);
    if (g_blankShown == 1)
        g_iconsMissing |= KeyBit(TRAY_UID_SPACER);
    BOOL result = AddMissingIcons();
    RetryWhileMissing();
    return result;
}

void RetryTrayIcons()
{
    // Nothing is missing once the set is removed: a tick still in the queue then
    // finds nothing to do.
    if (g_iconsMissing != 0)
        AddMissingIcons();
    if (g_iconsMissing == 0) {
        StopRetries();
        return;
    }
    // Still refused: wait twice as long, up to the longest wait.
    g_retryDelayMs = NextRetryDelayMs(g_retryDelayMs);
    SetTimer(g_hDlg, ID_RETRY_TIMER, g_retryDelayMs, NULL);
}
