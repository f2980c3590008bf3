/*
 * Runs each core test on a clock and time zone of its own. SetUp selects UTC, clears the core's
 * state and installs the fake clock; TearDown puts the standard clock and conversions back, since
 * a test may have replaced them.
 */
#include "core_fixture.h"

#include <cstdlib>

#include "calendar.h"
#include "clock.h"
#include "quote.h"
#include "rollover.h"

CalendarTime g_fakeNow = 0;

CalendarTime FakeClock()
{
    return g_fakeNow;
}

void UseTimeZone(const char *zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

time_t LocalInstant(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    // mktime reads the fields in the zone in force now, so UseTimeZone must come before this call.
    // June 2026 goes in as tm_year 126, tm_mon 5.
    return mktime(&t);
}

void ResetCoreState()
{
    g_weekdayIconId = 0;
    g_dayIconId = 0;
    g_monthIconId = 0;
    g_nearMidnight = 0;
    g_localTime = FallbackLocalTime();
    ResetQuoteRotation();
}

void CoreTest::SetUp()
{
    UseTimeZone("UTC");
    ResetCoreState();
    g_readClock = FakeClock;
}

void CoreTest::TearDown()
{
    g_readClock = StandardClock;
    g_toLocalTime = StandardLocalTime;
    g_fromLocalTime = StandardMakeTime;
    UseTimeZone("UTC");
}

void CoreTest::SetLocalClock(int year, int month, int day, int hour, int minute, int second)
{
    g_fakeNow = LocalInstant(year, month, day, hour, minute, second);
}
