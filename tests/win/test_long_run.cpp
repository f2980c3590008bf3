// A long scripted run: weeks of clock time with thousands of clicks, double clicks,
// option changes, regroups, shell restarts, spells of a busy shell, clock changes,
// every rollover tick and every retry. After every step no icon handle is left alive
// and the notification area holds exactly the set the program believes it shows,
// less the icons it knows the shell refused.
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
    static const time_t NONE = (time_t)1 << 62;
    time_t nextTick_ = 0;
    time_t nextRetry_ = NONE;
    size_t timerCallsSeen_ = 0;

    // Follows both timers: a SetTimer made during the last step restarts the count
    // (whole seconds of the fake clock; the first retry waits one second).
    void TrackTimers()
    {
        const std::vector<TimerCall> &calls = DoubleTimerCalls();
        for (; timerCallsSeen_ < calls.size(); timerCallsSeen_++) {
            const TimerCall &call = calls[timerCallsSeen_];
            time_t due = call.kill ? NONE : g_fakeNow + call.interval / 1000;
            if (call.id == ID_ROLLOVER_TIMER)
                nextTick_ = due;
            else if (call.id == ID_RETRY_TIMER)
                nextRetry_ = due;
        }
    }

    void ExpectTrayMatchesFlags(int step)
    {
        std::set<UINT> expected;
        if (g_iconsShown == 1) {
            expected = { TRAY_UID_WEEKDAY, TRAY_UID_MONTH, TRAY_UID_DAY };
            if (g_blankShown == 1)
                expected.insert(TRAY_UID_SPACER);
        }
        for (UINT uid = TRAY_UID_SPACER; uid <= TRAY_UID_DAY; uid++)
            if (g_iconsMissing & (1u << uid))
                expected.erase(uid);
        std::vector<UINT> ids = TrayIds();
        ASSERT_EQ(expected, std::set<UINT>(ids.begin(), ids.end())) << "step " << step;
        ASSERT_EQ(expected.size(), ids.size()) << "step " << step;
        for (const TrayEntry &e : DoubleTray()) {
            int image = e.id == TRAY_UID_SPACER   ? IDI_BLANK
                        : e.id == TRAY_UID_WEEKDAY ? g_weekdayIconId
                        : e.id == TRAY_UID_MONTH   ? g_monthIconId
                                                   : g_dayIconId;
            ASSERT_EQ(image, e.image) << "step " << step;
        }
        ASSERT_EQ(g_iconsMissing != 0, DoubleTimerInterval(dialog_, ID_RETRY_TIMER) != 0)
            << "a retry is armed exactly while an icon is missing, step " << step;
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
    TrackTimers();
    ASSERT_EQ(g_fakeNow + 60, nextTick_);

    std::mt19937 random(4242);
    std::uniform_int_distribution<int> action(0, 99);
    std::uniform_int_distribution<int> pause(1, 400);
    int ticks = 0, rebuildsByTick = 0, steps = 0, retries = 0;
    while (g_fakeNow < end) {
        steps++;
        time_t wait = pause(random);
        if (nextRetry_ <= nextTick_ && g_fakeNow + wait >= nextRetry_) {
            g_fakeNow = nextRetry_;
            nextRetry_ = g_fakeNow + DoubleTimerInterval(dialog_, ID_RETRY_TIMER) / 1000;
            ASSERT_TRUE(DoubleFireTimer(dialog_, ID_RETRY_TIMER));
            retries++;
            TrackTimers();
        } else if (g_fakeNow + wait >= nextTick_) {
            // The timer comes first.
            g_fakeNow = nextTick_;
            int weekdayBefore = g_weekdayIconId;
            ASSERT_TRUE(DoubleFireTimer(dialog_, ID_ROLLOVER_TIMER));
            ticks++;
            // A periodic timer that was not re-armed comes again one interval later.
            nextTick_ = g_fakeNow + DoubleTimerInterval(dialog_, ID_ROLLOVER_TIMER) / 1000;
            if (g_weekdayIconId != weekdayBefore)
                rebuildsByTick++;
            TrackTimers();
            ASSERT_GT(nextTick_, g_fakeNow) << "the timer stays armed";
            // After any tick the icons show today's date.
            std::vector<int> today = TodaysImages();
            ASSERT_EQ(today[0], g_weekdayIconId) << "step " << steps;
            ASSERT_EQ(today[2], g_dayIconId) << "step " << steps;
        } else {
            g_fakeNow += wait;
            int a = action(random);
            UINT icon = DoubleTray().empty()
                            ? TRAY_UID_WEEKDAY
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
                // A restarted shell, half of the times still too busy to answer for
                // a few calls after it said it is back.
                DoubleLoseTray();
                if (random() % 2 == 0)
                    DoubleShellBusy(1 + random() % 12);
                DoubleSend(dialog_, g_taskbarCreatedMessage, 0, 0);
            } else if (a < 95)
                DoubleSend(dialog_, WM_TIMECHANGE, 0, 0);
            else if (a < 97)
                DoubleSend(dialog_, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
            else
                Command(IDOK);
            TrackTimers();
        }
        ExpectTrayMatchesFlags(steps);
        if (HasFatalFailure())
            return;
    }
    EXPECT_GT(steps, 5000);
    EXPECT_GT(DoubleIconsLoaded(), 20000);
    EXPECT_GE(rebuildsByTick, 20) << "every midnight of three weeks";
    EXPECT_GT(ticks, 21 * 20) << "a long interval and the polling ticks of every night";
    EXPECT_GT(retries, 20) << "the busy spells left icons to add again";

    Command(IDCANCEL);
    EXPECT_TRUE(DoubleTray().empty());
    EXPECT_EQ(0, DoubleIconsAlive());
    EXPECT_EQ(DoubleIconsLoaded(), DoubleIconsDestroyed());
}

} // namespace
