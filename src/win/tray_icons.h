// The tray icon set: the weekday, month and day-of-month icons, optionally after a
// transparent spacer, whose tooltips spell out a quotation one line per icon.
// Every change to the notification area goes through here.
#ifndef MORVAINE_TRAY_ICONS_H
#define MORVAINE_TRAY_ICONS_H

#include <windows.h>
#include <shellapi.h>

// The icons' callback message, sent to the control dialog.
const UINT WM_TRAYNOTIFY = WM_APP + 100;

// The first shell record layout (NOTIFYICONDATAA_V1_SIZE on 32-bit Windows): every
// shell from Windows 95 on accepts it, and its tip holds 64 characters.
const DWORD TRAY_RECORD_SIZE = 88;
const int TIP_CHARS = 64;

// The spacer's fixed tooltip; it has no string-table entry.
extern const char BLANK_TIP_TEXT[];

extern int g_iconsShown;  // 1 after an add, 0 after a remove
extern int g_blankShown;  // 1 after an add that included the spacer, 0 after its remove
extern int g_shownQuote;  // the quotation on the tooltips now, 0 before the first add

// NIM_ADD: recompute the date, add the spacer (when the check box says so) and the
// three date icons with the next quotation. NIM_MODIFY: the next quotation on the
// icons as they are. NIM_DELETE: remove the whole set. Returns the last shell result,
// or FALSE when there was nothing to do.
BOOL UpdateTrayIcons(DWORD action);

// Adds the set once more exactly as it was last shown (same date, same spacer, same
// quotation), for a shell that has lost it. Does nothing while the set is absent.
BOOL RestoreTrayIcons();

// 1 when the spacer option's check box is checked, else 0.
int BlankOptionChecked();

#endif
