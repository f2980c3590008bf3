// The time library behind the core: the clock, and the conversions between calendar
// time and local broken-down time. The date snapshot and the seed of the quotation
// generator both go through here, so a test can move time for the whole core by
// pointing g_readClock elsewhere, and a platform layer can put wider functions behind
// the conversions.
#ifndef MORVAINE_CLOCK_H
#define MORVAINE_CLOCK_H

#include <cstdint>
#include <ctime>

// Seconds since 1 January 1970 UTC, 64 bits wide on every build: a C runtime whose
// time_t is 32 bits runs out on 19 January 2038, 03:14:07 UTC.
typedef int64_t CalendarTime;

typedef CalendarTime (*ClockFunction)();
// Local time of t; false where the library cannot represent it.
typedef bool (*LocalTimeFunction)(CalendarTime t, struct tm *local);
// The instant of a local reading (normalising its fields as mktime does); false
// where the library cannot place it.
typedef bool (*MakeTimeFunction)(struct tm *local, CalendarTime *t);

// The C library's time, localtime and mktime, within the range of its own time_t.
CalendarTime StandardClock();
bool StandardLocalTime(CalendarTime t, struct tm *local);
bool StandardMakeTime(struct tm *local, CalendarTime *t);

extern ClockFunction g_readClock;        // StandardClock unless replaced
extern LocalTimeFunction g_toLocalTime;  // StandardLocalTime unless replaced
extern MakeTimeFunction g_fromLocalTime; // StandardMakeTime unless replaced

CalendarTime ReadClock();
bool ToLocalTime(CalendarTime t, struct tm *local);
bool FromLocalTime(struct tm *local, CalendarTime *t);

#endif
