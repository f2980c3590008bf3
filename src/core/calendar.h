// Calendar snapshot: the local date that picks the three date icons, and the time
// left until the next local midnight.
#ifndef MORVAINE_CALENDAR_H
#define MORVAINE_CALENDAR_H

#include <cstdint>
#include <ctime>

// The broken-down local time last taken; overwritten by every refresh.
extern struct tm g_localTime;

// Resource identifiers of the date icons last added; 0 until the first add, which
// never equals a computed identifier.
extern int32_t g_weekdayIconId; // 200-206
extern int32_t g_dayIconId;     // 401-431
extern int32_t g_monthIconId;   // 301-312

// The snapshot until the first successful read of the local time: a fixed valid date.
constexpr struct tm FallbackLocalTime()
{
    struct tm t = {};
    t.tm_mday = 1; // Thursday, 1 January 1970, 00:00:00
    t.tm_year = 70;
    t.tm_wday = 4;
    return t;
}

// Takes a fresh snapshot. Where the clock lies outside what the time library can
// represent, the previous snapshot is kept, so every identifier derived from it stays
// in range.
void RefreshLocalTime();

// Refreshes the snapshot and recomputes the identifiers: weekday, day, month.
void ComputeDateIconIds();

// True when the snapshot's date is not the date of the icons last added (always before
// the first add). All three fields count: a jump of whole weeks keeps the weekday.
bool DateDiffersFromIcons();

// Refreshes the snapshot and returns the milliseconds until the next local midnight,
// in real elapsed time (a daylight-saving day is 23 or 25 hours long).
uint32_t MsUntilMidnight();

#endif
