// The set of date icons as every front end shows it: which icons it has and in
// what order, which picture and which line of the quotation each one carries, and
// the spacer's fixed tip. The Windows tray and the Linux panel items both follow it.
#ifndef MORVAINE_ICON_SET_H
#define MORVAINE_ICON_SET_H

#include <cstdint>

// The icons in the add order, left to right on a panel that keeps that order. The
// numbers never change: the Windows program uses them as its icons' keys in the
// shell, which remembers each key's place and visibility between runs.
enum IconRole {
    ICON_SPACER = 1,
    ICON_WEEKDAY = 2,
    ICON_MONTH = 3,
    ICON_DAY = 4
};
const int ICON_FIRST = ICON_SPACER;
const int ICON_LAST = ICON_DAY;

// The program's name and version, as the dialog's caption shows it.
inline constexpr char PROGRAM_TITLE[] = "Morvaine V1.2";
// The spacer's fixed tip; it has no string-table entry.
inline constexpr char BLANK_TIP_TEXT[] = "Morvaine V1.2 - RightClick to get to the control dialog.";

// The icon group a role shows: the spacer, or the date of the last add.
int32_t IconImageId(int role);

// The string that carries the role's line of quotation k: the first line on the
// weekday, the second on the month, the third (the source) on the day.
int32_t QuoteLineId(int quote, int role);

// The wait before the next attempt at something the desktop refused: a second at
// first, twice the last wait after that, never more than 30 seconds.
const uint32_t RETRY_FIRST_MS = 1000;
const uint32_t RETRY_LONGEST_MS = 30000;
uint32_t NextRetryDelayMs(uint32_t lastDelayMs);

#endif
