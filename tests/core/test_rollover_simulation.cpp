#include "core_fixture.h"
#include "rollover_sim.h"

namespace {

const int64_t SECOND = 1000;
const int64_t HOUR = 3600 * SECOND;
const int64_t DAY = 24 * HOUR;

// Counts the changes of the local date along the wall clock that the program sees,
// second by second: an oracle that knows nothing of timers.
int DateChangesSeen(time_t startWall, int64_t durationMs, const std::vector<ClockShift> &shifts)
{
    int64_t offset = (int64_t)startWall * 1000;
    size_t next = 0;
    int changes = 0;
    int date = LocalDateAt(offset);
    for (int64_t real = 0; real <= durationMs; real += SECOND) {
        while (next < shifts.size() && shifts[next].realMs <= real)
            offset += shifts[next++].shiftMs;
        int now = LocalDateAt(real + offset);
        if (now != date)
            changes++;
        date = now;
    }
    return changes;
}

class NineDaysTest : public CoreTest, public ::testing::WithParamInterface<int64_t> {};

// Parameter: how late each tick may come, in ms.
TEST_P(NineDaysTest, IconsFollowTheDateThroughClockTrouble)
{
    ResetCoreState();
    UseTimeZone("Europe/Berlin");
    const time_t start = LocalInstant(2026, 3, 24, 9, 0, 0); // Tuesday
    // Shifts are placed by the wall-clock reading at which they happen.
    std::vector<ClockShift> shifts;
    int64_t offset = (int64_t)start * 1000;
    auto shiftAt = [&](int y, int mo, int d, int h, int mi, int s, int64_t by) {
        int64_t wall = (int64_t)LocalInstant(y, mo, d, h, mi, s) * 1000;
        shifts.push_back({wall - offset, by});
        offset += by;
    };
    shiftAt(2026, 3, 26, 23, 59, 0, -HOUR);    // set back an hour while polling
    shiftAt(2026, 3, 28, 23, 59, 50, -HOUR);   // set back again, seconds before midnight
    shiftAt(2026, 3, 31, 12, 0, 0, 7 * DAY);   // slept for exactly a week: same weekday
    const int64_t duration = 10 * DAY;         // the clocks also go forward on 29 March

    SimRun run = SimulateRollover(start, duration, shifts, GetParam());

    int shown = LocalDateAt((int64_t)start * 1000);
    int rebuilds = 0;
    size_t shiftsBefore = 0;
    for (const SimTick &tick : run.ticks) {
        int today = LocalDateAt(tick.wallMs);
        EXPECT_EQ(tick.rebuild, today != shown)
            << "tick at " << tick.wallMs / 1000 << ": shown " << shown << ", today " << today;
        size_t shiftsNow = 0;
        while (shiftsNow < shifts.size() && shifts[shiftsNow].realMs <= tick.realMs)
            shiftsNow++;
        if (tick.rebuild) {
            rebuilds++;
            // A jump of the clock is corrected at the first tick after it; a midnight
            // within five seconds of it.
            if (shiftsNow == shiftsBefore) {
                int64_t late = tick.wallMs - LocalMidnightBefore(tick.wallMs);
                EXPECT_GE(late, 0);
                // A late tick may add its own lateness to the polling interval.
                EXPECT_LE(late, 5 * SECOND + GetParam()) << "rebuild for " << today;
            }
            shown = today;
        }
        shiftsBefore = shiftsNow;
    }
    EXPECT_EQ(rebuilds, DateChangesSeen(start, duration, shifts));
    EXPECT_GE(rebuilds, 10);
}

INSTANTIATE_TEST_SUITE_P(Lateness, NineDaysTest, ::testing::Values(0, 40, 400));

TEST_F(CoreTest, ProgramStartedJustBeforeMidnightRollsOverOnTime)
{
    UseTimeZone("Europe/Berlin");
    const time_t start = LocalInstant(2026, 10, 24, 23, 57, 30); // first tick at 23:58:30
    SimRun run = SimulateRollover(start, 2 * DAY, {});
    std::vector<int64_t> rebuildWalls;
    for (const SimTick &tick : run.ticks)
        if (tick.rebuild)
            rebuildWalls.push_back(tick.wallMs);
    ASSERT_EQ(rebuildWalls.size(), 2u); // 25 October (25 hours long) and 26 October
    for (int64_t wall : rebuildWalls) {
        int64_t late = wall - LocalMidnightBefore(wall);
        EXPECT_GE(late, 0);
        EXPECT_LE(late, 5 * SECOND);
    }
}

} // namespace
