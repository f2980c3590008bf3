#include "calendar.h"
#include "core_fixture.h"
#include "rollover.h"

namespace {

struct LocalTime {
    int year, month, day, hour, minute, second;
};

// A tick of the rollover timer: the icons were added at `added` (or never, when
// added.year is 0), the timer was or was not polling, and the tick comes at `tick`.
struct TickCase {
    const char *name;
    LocalTime added;
    int nearMidnightBefore;
    LocalTime tick;
    bool rearm;
    uint32_t intervalMs;
    bool rebuild;
    int nearMidnightAfter;
};

void PrintTo(const TickCase &c, std::ostream *os) { *os << c.name; }

class OnRolloverTimerTest : public CoreTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(OnRolloverTimerTest, DecidesReArmAndRebuild)
{
    const TickCase &c = GetParam();
    if (c.added.year != 0) {
        SetLocalClock(c.added.year, c.added.month, c.added.day, c.added.hour, c.added.minute,
                      c.added.second);
        ComputeDateIconIds();
    }
    g_nearMidnight = c.nearMidnightBefore;
    SetLocalClock(c.tick.year, c.tick.month, c.tick.day, c.tick.hour, c.tick.minute, c.tick.second);

    RolloverOutcome out = OnRolloverTimer();
    EXPECT_EQ(out.rearm, c.rearm);
    if (c.rearm) {
        EXPECT_EQ(out.intervalMs, c.intervalMs);
    }
    EXPECT_EQ(out.rebuild, c.rebuild);
    EXPECT_EQ(g_nearMidnight, c.nearMidnightAfter);
}

const LocalTime NEVER = {0, 0, 0, 0, 0, 0};
const LocalTime MORNING = {2026, 6, 15, 9, 0, 0}; // a Monday

INSTANTIATE_TEST_SUITE_P(Ticks, OnRolloverTimerTest, ::testing::Values(
    // No icons yet: the first tick adds them and aims at 23:58.
    TickCase{"FirstTickBeforeAnyAdd", NEVER, 0, {2026, 6, 15, 9, 1, 0}, true, 53820000, true, 0},
    // No icons yet, started at 23:56:30: under three minutes left, so polling starts.
    TickCase{"FirstTickNearMidnight", NEVER, 0, {2026, 6, 15, 23, 57, 30}, true, 5000, true, 1},
    TickCase{"SameDayFarFromMidnight", MORNING, 0, {2026, 6, 15, 9, 1, 0}, true, 53820000, false, 0},
    TickCase{"LongIntervalEndedEarly", MORNING, 0, {2026, 6, 15, 23, 56, 59}, true, 61000, false, 0},
    TickCase{"TwoMinutesBeforeStartsPolling", MORNING, 0, {2026, 6, 15, 23, 58, 0}, true, 5000, false, 1},
    TickCase{"ThreeMinutesBeforeStartsPolling", MORNING, 0, {2026, 6, 15, 23, 57, 0}, true, 5000, false, 1},
    TickCase{"AlreadyPollingKeepsTheTimer", MORNING, 1, {2026, 6, 15, 23, 59, 55}, false, 0, false, 1},
    TickCase{"ClockSetBackWhilePolling", MORNING, 1, {2026, 6, 15, 22, 0, 0}, true, 7080000, false, 0},
    TickCase{"MidnightPassed", MORNING, 1, {2026, 6, 16, 0, 0, 3}, true, 86277000, true, 0},
    // The day changed yet midnight is near again (the machine slept through a day).
    TickCase{"DayChangedNearMidnight", MORNING, 0, {2026, 6, 16, 23, 58, 30}, true, 5000, true, 1},
    // Same weekday a week later: the date still changed.
    TickCase{"ExactlyOneWeekLater", MORNING, 0, {2026, 6, 22, 9, 0, 0}, true, 53880000, true, 0},
    // Thursday 1 January and Thursday 1 October 2026: only the month differs.
    TickCase{"OnlyTheMonthDiffers", {2026, 1, 1, 9, 0, 0}, 0, {2026, 10, 1, 9, 0, 0}, true, 53880000, true, 0},
    // Clock set back across midnight: yesterday's date is shown again.
    TickCase{"ClockSetBackToYesterday", {2026, 6, 16, 0, 0, 2}, 0, {2026, 6, 15, 23, 59, 0}, true, 5000, true, 1}),
    [](const ::testing::TestParamInfo<TickCase> &info) { return std::string(info.param.name); });

} // namespace
