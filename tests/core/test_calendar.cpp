#include <climits>

#include "calendar.h"
#include "core_fixture.h"

namespace {

struct DateCase {
    int year, month, day;
    int32_t weekdayId, dayId, monthId;
};

class DateIconIdsTest : public CoreTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateIconIdsTest, IdentifiersFollowTheLocalDate)
{
    const DateCase &c = GetParam();
    SetLocalClock(c.year, c.month, c.day, 12, 0, 0);
    ComputeDateIconIds();
    EXPECT_EQ(g_weekdayIconId, c.weekdayId);
    EXPECT_EQ(g_dayIconId, c.dayId);
    EXPECT_EQ(g_monthIconId, c.monthId);
}

INSTANTIATE_TEST_SUITE_P(Dates, DateIconIdsTest, ::testing::Values(
    DateCase{2023, 1, 1, 200, 401, 301},    // Sunday, 1 January: lowest of all three ranges
    DateCase{2022, 12, 31, 206, 431, 312},  // Saturday, 31 December: highest of all three
    DateCase{2024, 2, 29, 204, 429, 302},   // Thursday, leap day
    DateCase{2026, 12, 18, 205, 418, 312},
    // Past the end of a 32-bit time_t (19 January 2038, 03:14:07 UTC) and of an
    // unsigned one (7 February 2106).
    DateCase{2038, 1, 19, 202, 419, 301},
    DateCase{2040, 2, 29, 203, 429, 302},
    DateCase{2106, 2, 7, 200, 407, 302},
    DateCase{2999, 12, 31, 202, 431, 312}));

TEST_F(CoreTest, SnapshotIsTakenAtEveryRefresh)
{
    SetLocalClock(2026, 6, 15, 8, 30, 5);
    RefreshLocalTime();
    EXPECT_EQ(g_localTime.tm_hour, 8);
    EXPECT_EQ(g_localTime.tm_min, 30);
    EXPECT_EQ(g_localTime.tm_sec, 5);
    g_fakeNow += 3600;
    RefreshLocalTime();
    EXPECT_EQ(g_localTime.tm_hour, 9);
}

TEST_F(CoreTest, TimeLeftUntilMidnightLeavesTheIdentifiersAlone)
{
    SetLocalClock(2026, 6, 15, 23, 59, 0);
    ComputeDateIconIds();
    SetLocalClock(2026, 6, 16, 0, 0, 30); // past midnight: a new weekday and day
    MsUntilMidnight();
    EXPECT_EQ(g_localTime.tm_mday, 16);
    EXPECT_EQ(g_weekdayIconId, 201);
    EXPECT_EQ(g_dayIconId, 415);
    EXPECT_EQ(g_monthIconId, 306);
}

// Where the real time until midnight is given, a zone and the instant in UTC.
struct MidnightCase {
    const char *name;
    const char *zone;
    CalendarTime utc;      // the instant of the tick
    uint32_t expectedMs;
};

void PrintTo(const MidnightCase &c, std::ostream *os) { *os << c.name; }

class MsUntilMidnightTest : public CoreTest, public ::testing::WithParamInterface<MidnightCase> {};

TEST_P(MsUntilMidnightTest, RealTimeUntilTheNextLocalMidnight)
{
    const MidnightCase &c = GetParam();
    UseTimeZone(c.zone);
    g_fakeNow = c.utc;
    EXPECT_EQ(MsUntilMidnight(), c.expectedMs);
}

// 2026-06-15 00:00:00 UTC
const time_t JUNE_15 = 1781481600;
// Europe/Berlin, 2026: clocks go forward at 01:00 UTC on 29 March, back at 01:00 UTC on
// 25 October.
const time_t MARCH_29 = 1774742400;   // 2026-03-29 00:00:00 UTC
const time_t OCTOBER_25 = 1792886400; // 2026-10-25 00:00:00 UTC
// The first second that a 32-bit time_t cannot hold: 2038-01-19 03:14:08 UTC.
const CalendarTime BEYOND_32_BITS = 2147483648LL;
// 25 March 2040, 00:00 in Berlin (22:00 UTC the day before): a 23-hour day.
const CalendarTime MARCH_25_2040 = 2216242800LL;

INSTANTIATE_TEST_SUITE_P(Days, MsUntilMidnightTest, ::testing::Values(
    MidnightCase{"Midnight", "UTC", JUNE_15, 86400000u},
    MidnightCase{"OneSecondBefore", "UTC", JUNE_15 + 86399, 1000u},
    MidnightCase{"TwoMinutesBefore", "UTC", JUNE_15 + 86280, 120000u},
    MidnightCase{"ThreeMinutesBefore", "UTC", JUNE_15 + 86220, 180000u},
    MidnightCase{"Afternoon", "UTC", JUNE_15 + 12 * 3600 + 34 * 60 + 56, 41104000u},
    MidnightCase{"BerlinSummerMidnight", "Europe/Berlin", JUNE_15 - 2 * 3600, 86400000u},
    // 29 March is 23 hours long in Berlin.
    MidnightCase{"SpringMidnight", "Europe/Berlin", MARCH_29 - 3600, 82800000u},
    MidnightCase{"SpringJustBeforeChange", "Europe/Berlin", MARCH_29 + 3599, 75601000u},
    MidnightCase{"SpringJustAfterChange", "Europe/Berlin", MARCH_29 + 3600, 75600000u},
    MidnightCase{"SpringTwoMinutesBefore", "Europe/Berlin", MARCH_29 + 22 * 3600 - 120, 120000u},
    // 25 October is 25 hours long; 02:30 happens twice.
    MidnightCase{"AutumnMidnight", "Europe/Berlin", OCTOBER_25 - 2 * 3600, 90000000u},
    MidnightCase{"AutumnFirst0230", "Europe/Berlin", OCTOBER_25 + 1800, 81000000u},
    MidnightCase{"AutumnSecond0230", "Europe/Berlin", OCTOBER_25 + 5400, 77400000u},
    MidnightCase{"AutumnTwoMinutesBefore", "Europe/Berlin", OCTOBER_25 + 23 * 3600 - 120, 120000u},
    MidnightCase{"Beyond32Bits", "UTC", BEYOND_32_BITS, (86400u - 11648u) * 1000u},
    MidnightCase{"Spring2040Midnight", "Europe/Berlin", MARCH_25_2040, 82800000u}),
    [](const ::testing::TestParamInfo<MidnightCase> &info) { return std::string(info.param.name); });

TEST_F(CoreTest, LongIntervalEndsTwoMinutesBeforeMidnightOnBothChangeDays)
{
    UseTimeZone("Europe/Berlin");
    for (int month : {3, 10}) {
        SetLocalClock(2026, month, month == 3 ? 29 : 25, 0, 30, 0);
        time_t end = g_fakeNow + (MsUntilMidnight() - 120000) / 1000;
        struct tm *local = localtime(&end);
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->tm_hour, 23) << "month " << month;
        EXPECT_EQ(local->tm_min, 58) << "month " << month;
        EXPECT_EQ(local->tm_sec, 0) << "month " << month;
    }
}

// Far beyond any year that struct tm can hold: localtime has no result for it.
const time_t UNREPRESENTABLE = (time_t)LLONG_MAX;

TEST_F(CoreTest, UnavailableLocalTimeBeforeAnySuccessGivesAValidFixedDate)
{
    g_fakeNow = UNREPRESENTABLE;
    ComputeDateIconIds();
    EXPECT_EQ(g_weekdayIconId, 204); // Thursday
    EXPECT_EQ(g_dayIconId, 401);
    EXPECT_EQ(g_monthIconId, 301);
    uint32_t ms = MsUntilMidnight();
    EXPECT_GT(ms, 0u);
    EXPECT_LE(ms, 86400000u);
}

TEST_F(CoreTest, UnavailableLocalTimeKeepsThePreviousSnapshot)
{
    SetLocalClock(2026, 12, 18, 23, 58, 0);
    ComputeDateIconIds();
    g_fakeNow = UNREPRESENTABLE;
    ComputeDateIconIds();
    EXPECT_EQ(g_localTime.tm_mday, 18);
    EXPECT_EQ(g_localTime.tm_min, 58);
    EXPECT_EQ(g_weekdayIconId, 205);
    EXPECT_EQ(g_dayIconId, 418);
    EXPECT_EQ(g_monthIconId, 312);
    EXPECT_EQ(MsUntilMidnight(), 120000u);
}

// ---- The conversions behind the time to midnight ----

TEST_F(CoreTest, AReadingTheCLibraryCannotPlaceHasNoInstant)
{
    // mktime answers -1 for a reading it cannot place. On the Windows build, whose
    // time_t is 32 bits, that is any date after 19 January 2038; here only a year past
    // what tm_year holds. The -1 is no instant (it is not 23:59:59 on 31 December 1969).
    struct Case {
        const char *what;
        int year, month; // tm_year and tm_mon
        bool placed;
        CalendarTime instant;
    };
    const Case cases[] = {
        { "15 June 2026", 126, 5, true, JUNE_15 },
        { "the month after the last of tm_year's years", INT_MAX, 12, false, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        struct tm local = {};
        local.tm_year = c.year;
        local.tm_mon = c.month;
        local.tm_mday = 15;
        local.tm_isdst = -1;
        const CalendarTime untouched = 12345;
        CalendarTime t = untouched;
        EXPECT_EQ(c.placed, StandardMakeTime(&local, &t))
            << (c.placed ? "a reading mktime places was refused"
                         : "mktime's -1 was taken for an instant");
        EXPECT_EQ(c.placed ? c.instant : untouched, t);
    }
}

// Two conversions that the time library cannot give for a sane zone: one places every
// reading at the same instant, one ignores the date and so puts tonight's midnight
// before this morning.
bool EveryReadingAtOneInstant(struct tm *, CalendarTime *t)
{
    *t = JUNE_15;
    return true;
}

bool TimeOfDayOnly(struct tm *local, CalendarTime *t)
{
    *t = 3600 * local->tm_hour + 60 * local->tm_min + local->tm_sec;
    return true;
}

TEST_F(CoreTest, AConversionThatPutsMidnightAtOrBeforeNowLeavesItToTheWallClock)
{
    const struct {
        const char *what;
        MakeTimeFunction conversion;
    } cases[] = {
        { "midnight at the same instant as now", EveryReadingAtOneInstant },
        { "midnight ten hours before now", TimeOfDayOnly },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetLocalClock(2026, 6, 15, 10, 0, 0);
        g_fromLocalTime = c.conversion;
        uint32_t ms = MsUntilMidnight();
        EXPECT_EQ(14u * 3600 * 1000, ms)
            << "not the wall clock's fourteen hours to midnight, and "
            << (ms > 0 && ms <= 86400000u ? "" : "not ") << "within the day";
    }
}

} // namespace
