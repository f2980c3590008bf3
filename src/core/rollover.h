// Day rollover schedule: one long timer interval a day aimed at two minutes before
// midnight, then 5-second polling until the date has turned.
#ifndef MORVAINE_ROLLOVER_H
#define MORVAINE_ROLLOVER_H

#include <cstdint>

const unsigned ID_ROLLOVER_TIMER = 1;           // the control dialog's only timer
const uint32_t FIRST_INTERVAL_MS = 60000;       // armed when the dialog starts
const uint32_t LEAD_TIME_MS = 120000;           // the long interval ends this early
const uint32_t POLLING_THRESHOLD_MS = 180000;   // closer than this to midnight: poll
const uint32_t POLLING_INTERVAL_MS = 5000;

// 1 while the timer is armed with the polling interval.
extern int g_nearMidnight;

// What a tick asks of the timer's owner, carried out in this order: re-arm the timer
// with intervalMs (when rearm is set; otherwise it keeps its interval), then rebuild
// the icon set (remove all, add all).
struct RolloverOutcome {
    bool rearm;
    uint32_t intervalMs;
    bool rebuild;
};

RolloverOutcome OnRolloverTimer();

#endif
