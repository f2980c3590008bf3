// The tray icon set: the weekday, month and day-of-month icons, optionally after a
// transparent spacer, whose tooltips spell out a quotation one line per icon.
// Every change to the notification area goes through here.
#ifndef MORVAINE_TRAY_ICONS_H
#define MORVAINE_TRAY_ICONS_H

#include <windows.h>
#include <shellapi.h>

#include "icon_set.h"

// The icons' callback message, sent to the control dialog.
const UINT WM_TRAYNOTIFY = WM_APP + 100;

// The first shell record layout (NOTIFYICONDATAA_V1_SIZE on 32-bit Windows): every
// shell from Windows 95 on accepts it, and its tip holds 64 characters.
const DWORD TRAY_RECORD_SIZE = 88;
const int TIP_CHARS = 64;

// The icons' keys in the shell (with the dialog's window): one uID per role, the same
// every day and in every run. They do not follow the resource identifiers of the
// pictures: since Windows 7 the notification area hides a newly added icon until the
// user promotes it, and remembers that choice (on Windows 10 and 11 its place too)
// per program and uID, so a key that changed with the date would bring the weekday and
// the day back hidden every morning. The roles' own small numbers, unlike any
// resource identifier, in the add order.
const UINT TRAY_UID_SPACER = ICON_SPACER;
const UINT TRAY_UID_WEEKDAY = ICON_WEEKDAY;
const UINT TRAY_UID_MONTH = ICON_MONTH;
const UINT TRAY_UID_DAY = ICON_DAY;

// The dialog's second timer, armed only while the shell lacks an icon of the set: a
// taskbar that is still starting or busy (at logon) refuses adds for a while. The
// first retry comes after a second, each later one after twice the last wait, and
// from then on every 30 seconds until the shell has the whole set.
const UINT_PTR ID_RETRY_TIMER = 2;

extern int g_iconsShown;  // 1 after an add, 0 after a remove, whatever the shell answered
extern int g_blankShown;  // 1 after an add that included the spacer, 0 after its remove
// The icons of the set that the shell refused and does not hold, one bit per uID
// (1 << uID); they are added again by the retry timer.
extern unsigned g_iconsMissing;
// By key: the quotation whose line each date icon carries, or will carry once the
// shell takes it; 0 before the first add, and always for the spacer.
extern int g_tipQuote[TRAY_UID_DAY + 1];
extern UINT g_retryDelayMs; // the retry timer's interval while armed, else 0

// NIM_ADD: recompute the date, add the spacer (when the check box says so) and the
// three date icons with the next quotation. NIM_MODIFY: the next quotation on the
// icons as they are. NIM_DELETE: remove the whole set. Returns the last shell result,
// or FALSE when there was nothing to do.
BOOL UpdateTrayIcons(DWORD action);

// Adds the set once more exactly as it was last shown (same date, same spacer, the
// tips each icon carried), for a shell that has lost it. Does nothing while the set
// is absent.
BOOL RestoreTrayIcons();

// A tick of the retry timer: adds again, in the add order, the icons of the set that
// the shell does not hold, and arms the next retry or stops the timer.
void RetryTrayIcons();

// 1 when the spacer option's check box is checked, else 0.
int BlankOptionChecked();

#endif
