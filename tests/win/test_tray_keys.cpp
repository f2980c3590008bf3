// The icons' keys in the shell: one fixed uID per role, whatever the date, the spacer
// option or the run, so that a shell which remembers each icon by its key (Windows 7
// and later) keeps the user's choices from day to day.
#include "win_fixture.h"

#include "calendar.h"
#include "control_dialog.h"
#include "resource.h"
#include "rollover.h"
#include "shared_state.h"
#include "tray_icons.h"

namespace {

using TrayKeysTest = WinTest;

struct Instant {
    int y, mo, d, h, mi, s;
};

// The keys of every add and modify made so far, per picture: they must all be the
// role's key.
void ExpectEveryCallUsesTheRolesKey()
{
    for (const ShellCall &call : DoubleShellCalls()) {
        if (call.action != NIM_ADD || call.flags == 0)
            continue;
        UINT expected = call.image == IDI_BLANK               ? TRAY_UID_SPACER
                        : call.image >= IDI_DAY_BASE          ? TRAY_UID_DAY
                        : call.image >= IDI_MONTH_BASE        ? TRAY_UID_MONTH
                                                              : TRAY_UID_WEEKDAY;
        EXPECT_EQ(expected, call.id) << "picture " << call.image;
    }
}

TEST_F(TrayKeysTest, TheKeysStayWhileTheDateTurns)
{
    struct Case {
        const char *what;
        Instant start;   // a quiet start at this moment
        Instant later;   // and the rollover tick, or "Ok", at this one
        bool spacer;
        std::vector<int> before, after;
    };
    const Case cases[] = {
        { "midnight", { 2026, 12, 16, 23, 59, 0 }, { 2026, 12, 17, 0, 0, 3 }, false,
          { 203, 312, 416 }, { 204, 312, 417 } },
        { "midnight, spacer", { 2026, 12, 16, 23, 59, 0 }, { 2026, 12, 17, 0, 0, 3 }, true,
          { IDI_BLANK, 203, 312, 416 }, { IDI_BLANK, 204, 312, 417 } },
        { "a week on", { 2026, 12, 16, 10, 0, 0 }, { 2026, 12, 23, 10, 0, 0 }, true,
          { IDI_BLANK, 203, 312, 416 }, { IDI_BLANK, 203, 312, 423 } },
        { "new month", { 2026, 1, 31, 23, 59, 0 }, { 2026, 2, 1, 0, 0, 3 }, false,
          { 206, 301, 431 }, { 200, 302, 401 } },
        { "new year", { 2026, 12, 31, 23, 59, 0 }, { 2027, 1, 1, 0, 0, 3 }, true,
          { IDI_BLANK, 204, 312, 431 }, { IDI_BLANK, 205, 301, 401 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetLocalClock(c.start.y, c.start.mo, c.start.d, c.start.h, c.start.mi, c.start.s);
        StartQuietly(c.spacer);
        std::vector<UINT> keys = { TRAY_UID_WEEKDAY, TRAY_UID_MONTH, TRAY_UID_DAY };
        if (c.spacer)
            keys.insert(keys.begin(), TRAY_UID_SPACER);
        EXPECT_EQ(keys, TrayIds());
        EXPECT_EQ(c.before, TrayImages());
        SetLocalClock(c.later.y, c.later.mo, c.later.d, c.later.h, c.later.mi, c.later.s);
        // A weekday that turned is the rollover tick's; the same weekday a week on is
        // seen by "Ok", which compares the whole date.
        if (c.before[c.spacer ? 1 : 0] != c.after[c.spacer ? 1 : 0])
            DoubleFireTimer(dialog_, ID_ROLLOVER_TIMER);
        else
            Command(IDC_OK_BUTTON);
        EXPECT_EQ(keys, TrayIds());
        EXPECT_EQ(c.after, TrayImages());
        ExpectEveryCallUsesTheRolesKey();
    }
}

TEST_F(TrayKeysTest, EveryRunUsesTheSameKeys)
{
    // Two runs of the program on different days, one after the other: the keys that
    // the shell remembers from the first run are those of the second.
    std::vector<std::vector<UINT>> runs;
    for (int day : { 16, 19 }) {
        SetLocalClock(2026, 12, day, 9, 0, 0);
        StartQuietly(true);
        runs.push_back(TrayIds());
        Command(IDCANCEL);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ((std::vector<UINT>{ 1, 2, 3, 4 }), runs[0]);
}

TEST_F(TrayKeysTest, TheMouseRulesFollowTheKeys)
{
    struct Case {
        UINT key;
        UINT mouse;
        size_t modifies;   // tips changed by the click
        size_t rebuilds;   // icons removed and added again
        bool dialogShown;
    };
    const Case cases[] = {
        { TRAY_UID_WEEKDAY, WM_LBUTTONDOWN, 3, 0, false },
        { TRAY_UID_MONTH, WM_LBUTTONDOWN, 3, 0, false },
        { TRAY_UID_DAY, WM_LBUTTONDOWN, 3, 0, false },
        { TRAY_UID_SPACER, WM_LBUTTONDOWN, 0, 0, false },
        { TRAY_UID_WEEKDAY, WM_LBUTTONDBLCLK, 3, 4, false },
        { TRAY_UID_DAY, WM_LBUTTONDBLCLK, 3, 4, false },
        { TRAY_UID_SPACER, WM_LBUTTONDBLCLK, 0, 4, false },
        { TRAY_UID_SPACER, WM_RBUTTONDOWN, 0, 0, true },
        { TRAY_UID_MONTH, WM_RBUTTONDOWN, 0, 0, true },
        // The pictures' resource identifiers are no keys of this program's icons.
        { 203, WM_LBUTTONDOWN, 0, 0, false },
        { 416, WM_LBUTTONDBLCLK, 0, 4, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " mouse 0x" << std::hex << c.mouse);
        StartQuietly(true);
        DoubleClearCalls();
        EXPECT_EQ(TRUE, TrayMouse(c.key, c.mouse));
        EXPECT_EQ(c.modifies, DoubleCallsOf({ "Shell_NotifyIconA NIM_MODIFY" }).size());
        EXPECT_EQ(c.rebuilds, DoubleCallsOf({ "Shell_NotifyIconA NIM_DELETE" }).size());
        EXPECT_EQ(c.rebuilds, DoubleCallsOf({ "Shell_NotifyIconA NIM_ADD" }).size());
        EXPECT_EQ(c.dialogShown, DoubleWindowVisible(dialog_));
        EXPECT_EQ((std::vector<UINT>{ 1, 2, 3, 4 }), TrayIds());
    }
}

} // namespace
