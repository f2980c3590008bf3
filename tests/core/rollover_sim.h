// A model of the control dialog's periodic rollover timer driving the rollover
// schedule, on a simulated clock. Real (monotonic) time drives the timer; the wall
// clock that the program reads can be moved against it, as when the user sets the
// clock or the machine sleeps.
#ifndef MORVAINE_ROLLOVER_SIM_H
#define MORVAINE_ROLLOVER_SIM_H

#include <cstdint>
#include <ctime>
#include <vector>

// At realMs after the start, the wall clock moves by shiftMs.
struct ClockShift {
    int64_t realMs;
    int64_t shiftMs;
};

struct SimTick {
    int64_t realMs;   // when the tick came, on the timer's time line
    int64_t wallMs;   // what the wall clock read then, in ms since the epoch
    bool rebuild;     // the tick rebuilt the icons
};

struct SimRun {
    std::vector<SimTick> ticks;
};

// The program's timer. The Windows dialog's is armed with its first interval and sees
// a moved clock only at its next tick. The Linux program takes the rollover decision
// as soon as its items are added, and its wall-clock timer ends its wait at once when
// the clock is set or the machine resumes.
enum SimTimer { SIM_DIALOG_TIMER, SIM_WALL_CLOCK_TIMER };

// Starts the program (icons added at once, as a quiet start does) at wall time
// startWall and runs it for durationMs. With lateMs above 0, every tick comes up to
// that many ms late (a busy machine, a coarse timer), and the next interval counts
// from the late tick, so the lateness adds up.
SimRun SimulateRollover(time_t startWall, int64_t durationMs, const std::vector<ClockShift> &shifts,
                        int64_t lateMs = 0, SimTimer timer = SIM_DIALOG_TIMER);

// The local date (year * 10000 + month * 100 + day) at a wall time in ms.
int LocalDateAt(int64_t wallMs);

// The wall time in ms of the local midnight that began the day of wallMs.
int64_t LocalMidnightBefore(int64_t wallMs);

#endif
