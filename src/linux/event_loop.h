// The program's one loop: the bus connections, the rollover and retry timers, the
// signals that end the program, and the local time zone's file. Like a message loop,
// it hands the caller one event at a time.
#ifndef MORVAINE_EVENT_LOOP_H
#define MORVAINE_EVENT_LOOP_H

#include <cstdint>
#include <systemd/sd-bus.h>

enum LoopEvent {
    EVENT_NONE,           // a bus message was dispatched (or nothing happened)
    EVENT_ROLLOVER_TIMER, // the rollover timer ran out
    EVENT_CLOCK_CHANGED,  // the clock was set, or the machine resumed from suspend
    EVENT_ZONE_CHANGED,   // the local time zone's file changed
    EVENT_RETRY_TIMER,    // the registration's wait timer ran out
    EVENT_END_SIGNAL,     // SIGTERM, SIGINT or SIGHUP
    EVENT_BUS_FAILED      // a bus connection failed or was lost
};

// The file that says the local time zone.
extern const char *g_zoneInfoPath; // "/etc/localtime" unless replaced

// Sets the loop up: blocks the end signals for this thread and takes them through a
// descriptor, creates the timers and watches the zone file. False on failure.
bool OpenEventLoop();
void CloseEventLoop();

// The rollover timer: runs out every intervalMs from now, by the wall clock, until
// armed again; set or resumed clocks end its wait early (EVENT_CLOCK_CHANGED).
void ArmRolloverTimer(uint32_t intervalMs);
// The retry timer, the one timer of what the registration waits for: runs out once,
// delayMs from now; 0 stops it.
void ArmRetryTimer(uint32_t delayMs);

// Milliseconds on the monotonic clock, from an arbitrary start.
uint64_t MonotonicMs();

// Dispatches one waiting message of the given connections, or waits for the next
// event and returns it.
LoopEvent WaitForEvent(sd_bus *const *buses, int count);

#endif
