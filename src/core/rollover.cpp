#include "rollover.h"

#include "calendar.h"
#include "resource.h"

int g_nearMidnight = 0;

// The date of the fresh snapshot differs from the date of the icons last added.
// Comparing all three fields catches a jump of whole weeks, which keeps the weekday.
// Before any add the identifiers are 0 and never match.
static bool DateChanged()
{
    return IDI_WEEKDAY_BASE + g_localTime.tm_wday != g_weekdayIconId ||
           IDI_DAY_BASE + g_localTime.tm_mday != g_dayIconId ||
           IDI_MONTH_BASE + g_localTime.tm_mon != g_monthIconId;
}

// Aims the long interval at two minutes before midnight, or starts polling when
// midnight is already that close.
static RolloverOutcome AimAtMidnight(uint32_t ms, bool rebuild)
{
    if (ms > POLLING_THRESHOLD_MS) {
        g_nearMidnight = 0;
        return { true, ms - LEAD_TIME_MS, rebuild };
    }
    g_nearMidnight = 1;
    return { true, POLLING_INTERVAL_MS, rebuild };
}

RolloverOutcome OnRolloverTimer()
{
    uint32_t ms = MsUntilMidnight(); // also refreshes the snapshot read below

    if (DateChanged())
        return AimAtMidnight(ms, true);
    if (ms > POLLING_THRESHOLD_MS || g_nearMidnight == 0)
        return AimAtMidnight(ms, false);
    // Already polling on the same day: the 5-second timer keeps running.
    return { false, 0, false };
}
