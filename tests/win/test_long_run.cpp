// A long scripted run: weeks of clock time with thousands of clicks, double clicks,
// option changes, regroups, shell restarts, clock changes and every rollover tick.
// After every step no icon handle is left alive and the notification area holds
// exactly the set the program believes it shows.
#include "win_fixture.h"

#include <random>
#include <set>

#include "calendar.h"
#include "control_dialog.h"
#include "resource.h"
#include "rollover.h"
#include "shared_state.h"
#include "tray_icons.h"

namespace {

class LongRunTest : public WinTest {
protected:
    time_t nextTick_ = 0;
    size_t timerCallsSeen_ = 0;

    // Follows the timer: a SetTimer made during the last step restarts the count.
    void TrackTimer()
    {
        const std::vector<TimerCall> &calls = DoubleTimerCalls();
        for (; timerCallsSeen_ < calls.size(); timerCallsSeen_++)
            if (!calls[timerCallsSeen_].kill)
                nextTick_ = g_fakeNow + calls[timerCallsSeen_].interval / 1000;
    }

    void ExpectTrayMatchesFlags(int step)
    {
        std::set<UINT> expected;
        if (g_iconsShown == 1) {
            expected = { (UINT)g_weekdayIconId, (UINT)g_monthIconId, (UINT)g_dayIconId };
            if (g_blankShown == 1)
                expected.insert(IDI_BLANK);
        }
        std::vector<UINT> ids = TrayIds();
        ASSERT_EQ(expected, std::set<UINT>(ids.begin(), ids.end())) << "step " << step;
        ASSERT_EQ(expected.size(), ids.size()) << "step " << step;
        ASSERT_EQ(0, DoubleIconsAlive()) << "step " << step;
    }
};

TEST_F(LongRunTest, WeeksOfUseLeaveNoHandleAndNoStrayIcon)
{
    UseTimeZone("Europe/Berlin"); // the run crosses the end of summer time
    SetLocalClock(2026, 10, 20, 8, 0, 0);
    const time_t end = LocalInstant(2026, 11, 10, 8, 0, 0);
    g_quietStart = 1;
    OpenDialog();
    TrackTimer();
    ASSERT_EQ(g_fakeNow + 60, nextTick_);

    std::mt19937 random(4242);
    std::uniform_int_distribution<int> action(0, 99);
    std::uniform_int_distribution<int> pause(1, 400);
    int ticks = 0, rebuildsByTick = 0, steps = 0;
    while (g_fakeNow < end) {
        steps++;
        time_t wait = pause(random);
        if (g_fakeNow + wait >= nextTick_) {
            // The timer comes first.
            g_fakeNow = nextTick_;
            int weekdayBefore = g_weekdayIconId;
            ASSERT_TRUE(DoubleFireTimer(dialog_, ID_ROLLOVER_TIMER));
            ticks++;
            // A periodic timer that was not re-armed comes again one interval later.
            nextTick_ = g_fakeNow + DoubleTimerInterval(dialog_, ID_ROLLOVER_TIMER) / 1000;
            if (g_weekdayIconId != weekdayBefore)
                rebuildsByTick++;
            TrackTimer();
            ASSERT_GT(nextTick_, g_fakeNow) << "the timer stays armed";
            // After any tick the icons show today's date.
            std::vector<UINT> today = TodaysIds();
            ASSERT_EQ(today[0], (UINT)g_weekdayIconId) << "step " << steps;
            ASSERT_EQ(today[2], (UINT)g_dayIconId) << "step " << steps;
        } else {
            g_fakeNow += wait;
            int a = action(random);
            UINT icon = DoubleTray().empty()
                            ? 203u
                            : DoubleTray()[random() % DoubleTray().size()].id;
            if (a < 40)
                TrayMouse(icon, WM_LBUTTONDOWN);
            else if (a < 55) {
                TrayMouse(icon, WM_LBUTTONDOWN);
                TrayMouse(icon, WM_LBUTTONUP);
                TrayMouse(icon, WM_LBUTTONDBLCLK);
                TrayMouse(icon, WM_LBUTTONUP);
            } else if (a < 65)
                TrayMouse(icon, WM_RBUTTONDOWN);
            else if (a < 73)
                Command(IDC_OK_BUTTON);
            else if (a < 80)
                Command(IDC_REGROUP);
            else if (a < 88)
                SetBlankOption(random() % 2 == 0);
            else if (a < 92) {
                DoubleLoseTray();
                DoubleSend(dialog_, g_taskbarCreatedMessage, 0, 0);
            } else if (a < 95)
                DoubleSend(dialog_, WM_TIMECHANGE, 0, 0);
            else if (a < 97)
                DoubleSend(dialog_, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
            else
                Command(IDOK);
            TrackTimer();
        }
        ExpectTrayMatchesFlags(steps);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(steps, 5000);
    EXPECT_GT(DoubleIconsLoaded(), 20000);
    EXPECT_GE(rebuildsByTick, 20) << "every midnight of three weeks";
    EXPECT_GT(ticks, 21 * 20) << "a long interval and the polling ticks of every night";

    Command(IDCANCEL);
    EXPECT_TRUE(DoubleTray().empty());
    EXPECT_EQ(0, DoubleIconsAlive());
    EXPECT_EQ(DoubleIconsLoaded(), DoubleIconsDestroyed());
}

} // namespace
