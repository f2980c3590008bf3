// Runs the rollover timer model over a simulated year and prints how often the timer
// wakes the program and how late the date changes after each local midnight.
//   rollover_year [ZONE [YEAR]]     defaults: Europe/Berlin 2026
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <vector>

#include "rollover_sim.h"

static void Report(const SimRun &run, int64_t lateMs)
{
    std::map<int, int> ticksPerDate;
    int64_t worstDelay = 0;
    int rebuilds = 0;
    for (const SimTick &tick : run.ticks) {
        ticksPerDate[LocalDateAt(tick.wallMs)]++;
        if (tick.rebuild) {
            rebuilds++;
            worstDelay = std::max(worstDelay, tick.wallMs - LocalMidnightBefore(tick.wallMs));
        }
    }
    // The first and last dates are partial days of the run.
    std::vector<int> counts;
    for (auto it = std::next(ticksPerDate.begin()); it != std::prev(ticksPerDate.end()); ++it)
        counts.push_back(it->second);
    std::sort(counts.begin(), counts.end());

    printf("  ticks up to %lld ms late:\n", (long long)lateMs);
    printf("    timer ticks: %zu in all\n", run.ticks.size());
    printf("    ticks per whole day: min %d, median %d, max %d\n", counts.front(),
           counts[counts.size() / 2], counts.back());
    printf("    rollovers: %d, worst delay after local midnight: %.3f s\n", rebuilds,
           worstDelay / 1000.0);
}

int main(int argc, char **argv)
{
    const char *zone = argc > 1 ? argv[1] : "Europe/Berlin";
    int year = argc > 2 ? atoi(argv[2]) : 2026;
    setenv("TZ", zone, 1);
    tzset();

    struct tm first = {};
    first.tm_year = year - 1900;
    first.tm_mday = 1;
    first.tm_hour = 9;
    first.tm_isdst = -1;
    time_t start = mktime(&first);
    const int64_t days = 365;

    printf("zone %s, %d, %lld days simulated from 1 January 09:00\n", zone, year, (long long)days);
    const struct {
        SimTimer timer;
        const char *name;
    } programs[] = {
        { SIM_DIALOG_TIMER, "Morvaine.exe (the dialog's timer)" },
        { SIM_WALL_CLOCK_TIMER, "morvaine on Linux (the wall-clock timer, decided at start)" },
    };
    for (const auto &program : programs) {
        printf("%s\n", program.name);
        for (int64_t lateMs : {0, 40}) {
            SimRun run = SimulateRollover(start, days * 86400000LL, {}, lateMs, program.timer);
            Report(run, lateMs);
        }
    }
    return 0;
}
