// A set clock reaches the program at once (its CLOCK_REALTIME timer is cancelled by
// any clock set, as on resume from suspend) and it shows the date of the clock it
// reads. The clock is set to the time it already has, so nothing on the machine
// moves; still, every cancel-on-set timer of the machine fires, so this program's
// tests run alone, and take turns with those of any other checkout's suite running on
// the same machine (each would see the other's set as its own).
#include "linux_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The clock is the machine's: a lock of the machine's, held until this process ends.
const char kClockSetLock[] = "/tmp/morvaine-clock-set.lock";

// Waits for the other suites' clock tests to finish; false (with the reason) when the
// lock cannot be had.
bool TakeClockSetLock(std::string *why)
{
    int fd = open(kClockSetLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 && flock(fd, LOCK_EX) == 0)
        return true;
    *why = std::string("cannot lock ") + kClockSetLock + ": " + strerror(errno);
    if (fd >= 0)
        close(fd);
    return false;
}

// Sets CLOCK_REALTIME to what it reads; false (with the reason) where not permitted.
bool SetClockToNow(std::string *why)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (clock_settime(CLOCK_REALTIME, &now) == 0)
        return true;
    *why = std::string("clock_settime(CLOCK_REALTIME) to the current time is not permitted: ") +
           strerror(errno);
    return false;
}

TEST_F(InProcessTest, ClockSetShowsTheDateOfTheClockAtOnce)
{
    std::string why;
    ASSERT_TRUE(TakeClockSetLock(&why)) << why;
    if (!SetClockToNow(&why))
        GTEST_SKIP() << why;

    StartWatcherOrFail();
    SetLocalNow(2025, 6, 14, 12, 0, 0);   // noon: the program's timer is hours away
    RunProgram({});
    std::vector<ShownItem> before;
    ASSERT_TRUE(WaitForSet(0, 3, &before));
    ExpectItemSet(before, false, GroupsOfCivilDate(2025, 6, 14), long(getpid()));

    // The clock the program reads is a day on; it has no cause to look yet.
    SetLocalNow(2025, 6, 15, 12, 0, 0);
    PumpFor(&host_, 1000);
    ASSERT_EQ(3u, host_.calls.size()) << "the items changed before the clock was set";

    ASSERT_TRUE(SetClockToNow(&why)) << why;
    std::vector<ShownItem> after;
    ASSERT_TRUE(WaitForSet(3, 3, &after, 10000)) << "no new items after the clock was set";
    ExpectItemSet(after, false, GroupsOfCivilDate(2025, 6, 15), long(getpid()));

    // A set clock on the same date changes nothing.
    size_t mark = host_.calls.size();
    ASSERT_TRUE(SetClockToNow(&why)) << why;
    PumpFor(&host_, 1000);
    EXPECT_EQ(mark, host_.calls.size()) << JoinNames(CalledSince(host_, mark));
    for (const ShownItem &item : after)
        EXPECT_FALSE(NameOwner(&host_, item.service).empty()) << item.service;

    int status = -1;
    ASSERT_TRUE(StopProgram(after[0].service, &status));
    EXPECT_EQ(0, status);
}

} // namespace
