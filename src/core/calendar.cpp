#include "calendar.h"

#include "clock.h"
#include "resource.h"

// Constant-initialised: set at load time, with no start-up code to run.
struct tm g_localTime = FallbackLocalTime();

int32_t g_weekdayIconId = 0;
int32_t g_dayIconId = 0;
int32_t g_monthIconId = 0;

static const long SECONDS_PER_DAY = 86400;

void RefreshLocalTime()
{
    // The time library gives no result for a time it cannot represent; keep the
    // last good snapshot rather than use a partial one.
    struct tm local;
    if (ToLocalTime(ReadClock(), &local))
        g_localTime = local;
}

void ComputeDateIconIds()
{
    RefreshLocalTime();
    g_weekdayIconId = IDI_WEEKDAY_BASE + g_localTime.tm_wday;
    g_dayIconId = IDI_DAY_BASE + g_localTime.tm_mday;
    g_monthIconId = IDI_MONTH_BASE + g_localTime.tm_mon;
}

bool DateDiffersFromIcons()
{
    return IDI_WEEKDAY_BASE + g_localTime.tm_wday != g_weekdayIconId ||
           IDI_DAY_BASE + g_localTime.tm_mday != g_dayIconId ||
           IDI_MONTH_BASE + g_localTime.tm_mon != g_monthIconId;
}

// Seconds left today by the wall clock alone, taking every day as 24 hours.
static long WallClockSecondsLeft(const struct tm &local)
{
    return SECONDS_PER_DAY - 3600L * local.tm_hour - 60L * local.tm_min - local.tm_sec;
}

uint32_t MsUntilMidnight()
{
    RefreshLocalTime();

    // Ask the time library for the instants of the snapshot and of the next local
    // midnight. The snapshot keeps its tm_isdst, so the repeated hour of an autumn
    // change is resolved the way the conversion resolved it. A midnight that does not
    // exist (a zone that springs forward at 00:00) is normalised forward, which is
    // exactly when the date changes there.
    struct tm now = g_localTime;
    struct tm midnight = g_localTime;
    midnight.tm_mday += 1;
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 0;
    midnight.tm_isdst = -1;
    CalendarTime nowTime = 0;
    CalendarTime midnightTime = 0;

    long seconds = WallClockSecondsLeft(g_localTime);
    if (FromLocalTime(&now, &nowTime) && FromLocalTime(&midnight, &midnightTime)) {
        CalendarTime real = midnightTime - nowTime;
        // A sane local day is between 22 and 26 hours long; anything else means the
        // time library could not place one of the two instants, and the wall clock
        // is the better answer.
        if (real > 0 && real <= SECONDS_PER_DAY + 2 * 3600)
            seconds = (long)real;
    }
    return (uint32_t)seconds * 1000u;
}
