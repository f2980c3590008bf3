#include "clock.h"

ClockFunction g_readClock = StandardClock;
LocalTimeFunction g_toLocalTime = StandardLocalTime;
MakeTimeFunction g_fromLocalTime = StandardMakeTime;

CalendarTime StandardClock()
{
    return (CalendarTime)time(nullptr);
}

bool StandardLocalTime(CalendarTime t, struct tm *local)
{
    // A 32-bit time_t cannot hold an instant after January 2038: no answer rather
    // than the local time of a truncated value.
    time_t narrow = (time_t)t;
    if ((CalendarTime)narrow != t)
        return false;
    const struct tm *result = localtime(&narrow);
    if (result == nullptr)
        return false;
    *local = *result;
    return true;
}

bool StandardMakeTime(struct tm *local, CalendarTime *t)
{
    time_t result = mktime(local);
    if (result == (time_t)-1)
        return false;
    *t = (CalendarTime)result;
    return true;
}

CalendarTime ReadClock()
{
    return g_readClock();
}

bool ToLocalTime(CalendarTime t, struct tm *local)
{
    return g_toLocalTime(t, local);
}

bool FromLocalTime(struct tm *local, CalendarTime *t)
{
    return g_fromLocalTime(local, t);
}
