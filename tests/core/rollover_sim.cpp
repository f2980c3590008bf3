#include "rollover_sim.h"

#include "calendar.h"
#include "clock.h"
#include "rollover.h"

static int64_t g_simWallMs = 0;

static CalendarTime SimulatedClock()
{
    return g_simWallMs / 1000;
}

int LocalDateAt(int64_t wallMs)
{
    time_t t = (time_t)(wallMs / 1000);
    struct tm *local = localtime(&t);
    return (local->tm_year + 1900) * 10000 + (local->tm_mon + 1) * 100 + local->tm_mday;
}

int64_t LocalMidnightBefore(int64_t wallMs)
{
    time_t t = (time_t)(wallMs / 1000);
    struct tm midnight = *localtime(&t);
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 0;
    midnight.tm_isdst = -1;
    return (int64_t)mktime(&midnight) * 1000;
}

SimRun SimulateRollover(time_t startWall, int64_t durationMs, const std::vector<ClockShift> &shifts,
                        int64_t lateMs, SimTimer timer)
{
    uint32_t lateSeed = 12345; // a fixed sequence, so every run is the same
    SimRun run;
    ClockFunction previousClock = g_readClock;
    g_readClock = SimulatedClock;

    int64_t offsetMs = (int64_t)startWall * 1000; // wall = real + offset
    size_t nextShift = 0;
    g_simWallMs = offsetMs;

    // Start: the icons are added; the dialog arms the timer with its first interval,
    // the Linux program decides at once (its first tick is due now).
    ComputeDateIconIds();
    g_nearMidnight = 0;
    int64_t intervalMs = FIRST_INTERVAL_MS;
    int64_t dueMs = timer == SIM_DIALOG_TIMER ? intervalMs : 0;

    while (dueMs <= durationMs) {
        if (lateMs > 0) {
            lateSeed = lateSeed * 1103515245u + 12345u;
            dueMs += (lateSeed >> 8) % (uint32_t)(lateMs + 1);
        }
        // A moved clock cuts a wall-clock timer's wait short.
        if (timer == SIM_WALL_CLOCK_TIMER && nextShift < shifts.size() &&
            shifts[nextShift].realMs < dueMs)
            dueMs = shifts[nextShift].realMs;
        while (nextShift < shifts.size() && shifts[nextShift].realMs <= dueMs)
            offsetMs += shifts[nextShift++].shiftMs;
        g_simWallMs = dueMs + offsetMs;

        RolloverOutcome out = OnRolloverTimer();
        if (out.rearm)
            intervalMs = out.intervalMs;
        if (out.rebuild)
            ComputeDateIconIds(); // the add of the rebuild
        run.ticks.push_back({dueMs, g_simWallMs, out.rebuild});
        // A periodic timer: the next tick is one interval after this one, whether
        // it was re-armed now (restarting the count) or kept running.
        dueMs += intervalMs;
    }

    g_readClock = previousClock;
    return run;
}
