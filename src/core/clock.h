// The one clock behind every read of the calendar time: the date snapshot and the
// seed of the quotation generator both go through ReadClock, so a test can move time
// for the whole core by pointing g_readClock elsewhere.
#ifndef MORVAINE_CLOCK_H
#define MORVAINE_CLOCK_H

#include <ctime>

typedef time_t (*ClockFunction)(time_t *);

extern ClockFunction g_readClock; // the standard library's time unless a test replaces it

time_t ReadClock();

#endif
