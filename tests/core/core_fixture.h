// Shared by the core tests: a clock that the test sets, a time zone that the test
// chooses, and process-wide state put back to its start values around every test.
#ifndef MORVAINE_CORE_FIXTURE_H
#define MORVAINE_CORE_FIXTURE_H

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "clock.h"

extern CalendarTime g_fakeNow;
CalendarTime FakeClock();

// Selects a zone for localtime and mktime (TZ plus tzset).
void UseTimeZone(const char *zone);

// The calendar time at which the local clock of the current zone reads this date and
// time (is_dst -1: the library decides, as for a clock reading).
time_t LocalInstant(int year, int month, int day, int hour, int minute, int second);

// Puts every process-wide variable of the core back to its start value.
void ResetCoreState();

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Points the clock at the given local wall-clock reading.
    void SetLocalClock(int year, int month, int day, int hour, int minute, int second);
};

#endif
