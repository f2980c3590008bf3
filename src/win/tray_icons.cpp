#include "tray_icons.h"

#include <cstring>

#include "calendar.h"
#include "quote.h"
#include "resource.h"
#include "shared_state.h"

const char BLANK_TIP_TEXT[] = "Morvaine V1.2 - RightClick to get to the control dialog.";

int g_iconsShown = 0;
int g_blankShown = 0;
int g_shownQuote = 0;

#if defined(_WIN32) && !defined(_WIN64)
static_assert(NOTIFYICONDATAA_V1_SIZE == TRAY_RECORD_SIZE, "the shell's first record layout");
#endif
static_assert(sizeof BLANK_TIP_TEXT <= TIP_CHARS, "the spacer's tip fits the record");

// The icon handles one call has loaded; the shell keeps its own copies, so each one
// is destroyed before the call returns.
struct LoadedIcons {
    HICON spacer;
    HICON weekday;
    HICON day;
    HICON month;
};

int BlankOptionChecked()
{
    return IsDlgButtonChecked(g_hDlg, IDC_ADD_BLANK) == BST_CHECKED ? 1 : 0;
}

static HICON LoadTrayImage(int id)
{
    return (HICON)LoadImageA(g_hInstance, MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16,
                             LR_DEFAULTCOLOR);
}

static void DestroyLoadedIcons(const LoadedIcons &icons)
{
    const HICON order[] = { icons.spacer, icons.weekday, icons.day, icons.month };
    for (HICON icon : order)
        if (icon != NULL)
            DestroyIcon(icon);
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

static BOOL SendSpacer(DWORD action, NOTIFYICONDATAA *data, LoadedIcons *icons)
{
    icons->spacer = LoadTrayImage(IDI_BLANK);
    data->hIcon = icons->spacer;
    memcpy(data->szTip, BLANK_TIP_TEXT, sizeof BLANK_TIP_TEXT);
    data->uID = IDI_BLANK;
    return Shell_NotifyIconA(action, data);
}

static BOOL SendDateIcon(DWORD action, NOTIFYICONDATAA *data, int id, HICON image,
                         UINT stringId)
{
    data->hIcon = image;
    LoadStringA(g_hInstance, stringId, data->szTip, TIP_CHARS);
    data->uID = id;
    return Shell_NotifyIconA(action, data);
}

// The weekday, month and day icons with the three lines of quotation k, in that order.
static BOOL SendDateIcons(DWORD action, int k, NOTIFYICONDATAA *data, LoadedIcons *icons)
{
    UINT s = IDS_QUOTE_BASE + 10 * k;
    g_shownQuote = k;
    SendDateIcon(action, data, g_weekdayIconId, icons->weekday, s);
    icons->month = LoadTrayImage(g_monthIconId);
    SendDateIcon(action, data, g_monthIconId, icons->month, s + 1);
    icons->day = LoadTrayImage(g_dayIconId);
    return SendDateIcon(action, data, g_dayIconId, icons->day, s + 2);
}

static BOOL AddTrayIcons(NOTIFYICONDATAA *data, LoadedIcons *icons)
{
    ComputeDateIconIds();
    if (BlankOptionChecked() != 0) {
        SendSpacer(NIM_ADD, data, icons);
        g_blankShown = 1;
    }
    icons->weekday = LoadTrayImage(g_weekdayIconId);
    BOOL result = SendDateIcons(NIM_ADD, PickQuote(), data, icons);
    g_iconsShown = 1;
    return result;
}

static BOOL ModifyTrayIcons(NOTIFYICONDATAA *data, LoadedIcons *icons)
{
    if (g_iconsShown == 0)
        return FALSE;
    // The date is not recomputed: the icons keep the date they were added with.
    icons->weekday = LoadTrayImage(g_weekdayIconId);
    return SendDateIcons(NIM_MODIFY, PickQuote(), data, icons);
}

static BOOL RemoveTrayIcons(NOTIFYICONDATAA *data)
{
    if (g_iconsShown == 0)
        return FALSE;
    // The shell finds an icon to remove by window and uID alone.
    if (g_blankShown == 1) {
        data->uID = IDI_BLANK;
        Shell_NotifyIconA(NIM_DELETE, data);
        g_blankShown = 0;
    }
    data->uID = g_monthIconId;
    Shell_NotifyIconA(NIM_DELETE, data);
    data->uID = g_weekdayIconId;
    Shell_NotifyIconA(NIM_DELETE, data);
    data->uID = g_dayIconId;
    BOOL result = Shell_NotifyIconA(NIM_DELETE, data);
    g_iconsShown = 0;
    return result;
}

BOOL UpdateTrayIcons(DWORD action)
{
    NOTIFYICONDATAA data;
    PrepareRecord(&data);
    LoadedIcons icons = { NULL, NULL, NULL, NULL };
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

BOOL RestoreTrayIcons()
{
    if (g_iconsShown == 0)
        return FALSE;
    NOTIFYICONDATAA data;
    PrepareRecord(&data);
    LoadedIcons icons = { NULL, NULL, NULL, NULL };
    // The spacer as it was added, not as the check box says now: the user changes the
    // set through "Ok" and "Regroup", not by restarting the shell.
    if (g_blankShown == 1)
        SendSpacer(NIM_ADD, &data, &icons);
    icons.weekday = LoadTrayImage(g_weekdayIconId);
    BOOL result = SendDateIcons(NIM_ADD, g_shownQuote, &data, &icons);
    DestroyLoadedIcons(icons);
    return result;
}
