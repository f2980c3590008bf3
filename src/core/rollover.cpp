#include "rollover.h"

#include "calendar.h"

int g_nearMidnight = 0;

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

    if (DateDiffersFromIcons())
        return AimAtMidnight(ms, true);
    if (ms > POLLING_THRESHOLD_MS || g_nearMidnight == 0)
        return AimAtMidnight(ms, false);
    // Already polling on the same day: the 5-second timer keeps running.
    return { false, 0, false };
}
