#include "clock.h"

ClockFunction g_readClock = time;

time_t ReadClock()
{
    return g_readClock(nullptr);
}
