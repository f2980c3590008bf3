#include "event_loop.h"

#include <cerrno>
#include <climits>
#include <linux/limits.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

const char *g_zoneInfoPath = "/etc/localtime";

static int g_rolloverTimer = -1;
static int g_retryTimer = -1;
static int g_signals = -1;
static int g_zoneWatch = -1;
static uint32_t g_rolloverIntervalMs = 0;
static sigset_t g_oldSignalMask;

static const int MAX_BUSES = 8;

static sigset_t EndSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// The zone file is replaced, not written in place (timedatectl makes a new symbolic
// link and renames it over the old one), so its folder is watched for the name. A
// folder that cannot be watched (there is none, or the user's inotify instances are
// used up) costs only that: the date is still right at midnight and after a clock
// set, and the program says once that a change of zone will not be seen.
static int WatchZoneFile()
{
    const char *slash = strrchr(g_zoneInfoPath, '/');
    char folder[PATH_MAX] = ".";
    if (slash != nullptr)
        snprintf(folder, sizeof folder, "%.*s", (int)(slash - g_zoneInfoPath + 1), g_zoneInfoPath);
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0 && inotify_add_watch(fd, folder, IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE |
                                                     IN_DELETE | IN_ATTRIB) >= 0)
        return fd;
    // EMFILE from inotify_init1 is the per-user limit on instances, not on files.
    const char *why = fd < 0 && errno == EMFILE ? "no inotify instance left" : strerror(errno);
    fprintf(stderr, "morvaine: cannot watch %s (%s): zone changes will not be seen\n", folder,
            why);
    if (fd >= 0)
        close(fd);
    return -1;
}

bool OpenEventLoop()
{
    sigset_t endSignals = EndSignals();
    pthread_sigmask(SIG_BLOCK, &endSignals, &g_oldSignalMask);
    g_signals = signalfd(-1, &endSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    // The wall clock, not the monotonic one: a monotonic timer stops while the machine
    // sleeps, and the date would turn late by the time slept.
    g_rolloverTimer = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    g_retryTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    g_rolloverIntervalMs = 0;
    if (g_signals >= 0 && g_rolloverTimer >= 0 && g_retryTimer >= 0) {
        g_zoneWatch = WatchZoneFile();
        return true;
    }
    int error = errno;
    CloseEventLoop();
    errno = error;
    return false;
}

static void CloseDescriptor(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

void CloseEventLoop()
{
    CloseDescriptor(&g_rolloverTimer);
    CloseDescriptor(&g_retryTimer);
    CloseDescriptor(&g_signals);
    CloseDescriptor(&g_zoneWatch);
    pthread_sigmask(SIG_SETMASK, &g_oldSignalMask, nullptr);
}

static struct timespec Milliseconds(uint32_t ms)
{
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    return t;
}

void ArmRolloverTimer(uint32_t intervalMs)
{
    // An absolute time with TFD_TIMER_CANCEL_ON_SET: when the clock is set, and when
    // the machine resumes (the kernel counts that as a clock set for such timers), the
    // wait ends with ECANCELED, and the date is looked at again at once.
    g_rolloverIntervalMs = intervalMs;
    struct itimerspec when = {};
    clock_gettime(CLOCK_REALTIME, &when.it_value);
    struct timespec interval = Milliseconds(intervalMs);
    when.it_value.tv_sec += interval.tv_sec;
    when.it_value.tv_nsec += interval.tv_nsec;
    if (when.it_value.tv_nsec >= 1000000000L) {
        when.it_value.tv_sec += 1;
        when.it_value.tv_nsec -= 1000000000L;
    }
    when.it_interval = interval; // periodic until armed again, as the schedule expects
    timerfd_settime(g_rolloverTimer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when,
                    nullptr);
}

static void ArmOnce(int timer, uint32_t delayMs)
{
    struct itimerspec when = {};
    when.it_value = Milliseconds(delayMs); // all zeros stops it
    timerfd_settime(timer, 0, &when, nullptr);
}

void ArmRetryTimer(uint32_t delayMs)
{
    ArmOnce(g_retryTimer, delayMs);
}

uint64_t MonotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
}

// Reads a timer that poll found readable. False when it had not run out after all.
static bool TimerRanOut(int fd, bool *cancelled)
{
    uint64_t expirations = 0;
    ssize_t n = read(fd, &expirations, sizeof expirations);
    *cancelled = n < 0 && errno == ECANCELED;
    return n == (ssize_t)sizeof expirations;
}

static bool ZoneFileChanged()
{
    // Several events may wait; each names a file of the watched folder.
    alignas(struct inotify_event) char buffer[4096];
    const char *slash = strrchr(g_zoneInfoPath, '/');
    const char *name = slash != nullptr ? slash + 1 : g_zoneInfoPath;
    bool changed = false;
    ssize_t n;
    while ((n = read(g_zoneWatch, buffer, sizeof buffer)) > 0) {
        for (char *at = buffer; at < buffer + n;) {
            const struct inotify_event *event = (const struct inotify_event *)at;
            if (event->len > 0 && strcmp(event->name, name) == 0)
                changed = true;
            at += sizeof *event + event->len;
        }
    }
    return changed;
}

// Milliseconds until the earliest bus timeout (sd-bus gives absolute CLOCK_MONOTONIC
// microseconds), or -1 for none.
static int BusTimeoutMs(sd_bus *const *buses, int count)
{
    uint64_t earliest = UINT64_MAX;
    for (int i = 0; i < count; i++) {
        uint64_t at;
        if (sd_bus_get_timeout(buses[i], &at) >= 0 && at < earliest)
            earliest = at;
    }
    if (earliest == UINT64_MAX)
        return -1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t nowUs = (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
    if (earliest <= nowUs)
        return 0;
    uint64_t ms = (earliest - nowUs + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : (int)ms;
}

LoopEvent WaitForEvent(sd_bus *const *buses, int count)
{
    if (count > MAX_BUSES)
        count = MAX_BUSES;
    for (int i = 0; i < count; i++) {
        int r = sd_bus_process(buses[i], nullptr);
        if (r < 0)
            return EVENT_BUS_FAILED;
        if (r > 0)
            return EVENT_NONE; // one message at a time: the caller acts on it first
    }

    enum { ROLLOVER, RETRY, SIGNALS, ZONE, FIRST_BUS };
    struct pollfd fds[FIRST_BUS + MAX_BUSES];
    fds[ROLLOVER] = { g_rolloverTimer, POLLIN, 0 };
    fds[RETRY] = { g_retryTimer, POLLIN, 0 };
    fds[SIGNALS] = { g_signals, POLLIN, 0 };
    fds[ZONE] = { g_zoneWatch, POLLIN, 0 }; // -1 when there is none: poll skips it
    for (int i = 0; i < count; i++) {
        int events = sd_bus_get_events(buses[i]);
        if (events < 0)
            return EVENT_BUS_FAILED;
        fds[FIRST_BUS + i] = { sd_bus_get_fd(buses[i]), (short)events, 0 };
    }
    int ready = poll(fds, FIRST_BUS + count, BusTimeoutMs(buses, count));
    if (ready <= 0)
        return EVENT_NONE; // a bus timeout, or EINTR: the buses are processed next time

    if (fds[SIGNALS].revents != 0) {
        struct signalfd_siginfo info;
        if (read(g_signals, &info, sizeof info) == (ssize_t)sizeof info)
            return EVENT_END_SIGNAL;
    }
    for (int i = 0; i < count; i++)
        if (fds[FIRST_BUS + i].revents & (POLLERR | POLLHUP | POLLNVAL))
            if (sd_bus_process(buses[i], nullptr) < 0)
                return EVENT_BUS_FAILED;
    bool cancelled = false;
    if (fds[ROLLOVER].revents != 0) {
        if (TimerRanOut(g_rolloverTimer, &cancelled))
            return EVENT_ROLLOVER_TIMER;
        if (cancelled) {
            // The timer stays cancelled until it is armed again.
            ArmRolloverTimer(g_rolloverIntervalMs);
            return EVENT_CLOCK_CHANGED;
        }
    }
    if (fds[RETRY].revents != 0 && TimerRanOut(g_retryTimer, &cancelled))
        return EVENT_RETRY_TIMER;
    if (fds[ZONE].revents != 0 && ZoneFileChanged())
        return EVENT_ZONE_CHANGED;
    return EVENT_NONE;
}
