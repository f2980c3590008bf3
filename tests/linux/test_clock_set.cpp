// A set clock reaches the program at once (its CLOCK_REALTIME timer is cancelled by
// any clock set, as on resume from suspend) and it shows the date of the clock it
// reads. The clock is set to the time it already has, so nothing on the machine
// moves; still, every cancel-on-set timer of the machine fires, so this program's
// tests run alone, and hold kClockSetLock exclusively: they take turns with those of
// any other checkout's suite on the machine, and with every in-process test (which
// holds it shared), whose program would see the set as an event of its own.
#include "linux_fixture.h"

#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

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

class ClockSetTest : public InProcessTest {
protected:
    bool ClockSetting() const override { return true; }
};

TEST_F(ClockSetTest, ShowsTheDateOfTheClockAtOnce)
{
    std::string why;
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

// A machine suspended near midnight, while the program polls for the date's turn:
// the program is stopped (SIGSTOP, as the freeze of a suspend) across one of its
// polls, and the clock is set while it is stopped, as a resume does to its timer (the
// kernel counts a resume as a clock set). The poll that fell due while it was stopped
// and the clock set come together; the date must still turn at local midnight, a
// few polls later.
TEST_F(ProgramTest, StoppedAcrossAPollNearMidnightTheDateStillTurns)
{
    std::string why;
    int lock = LockClockSets(LOCK_EX, &why);
    ASSERT_GE(lock, 0) << why;
    struct CloseLock {
        int fd;
        ~CloseLock() { close(fd); }
    } closeLock{lock};
    if (!SetClockToNow(&why))
        GTEST_SKIP() << why;

    time_t now = time(nullptr);
    Launch launch;
    launch.zoneEastSeconds = EastOffsetForLocalTime(now, 23, 59, 35);
    DateGroups today = GroupsAt(now, launch.zoneEastSeconds);
    DateGroups tomorrow = GroupsAt(now + 60, launch.zoneEastSeconds);
    int64_t midnightUsec = MonotonicUsec() + 25 * 1000000;
    StartWatcherOrFail();
    Start(launch, &program_);
    std::vector<ShownItem> before, after;
    ASSERT_TRUE(WaitForSet(0, 3, &before, 5000)) << Outcome(program_);
    ExpectItemSet(before, false, today, program_.pid);

    // Its polls come every 5 s from its start; one falls due while it is stopped.
    ASSERT_EQ(0, kill(program_.pid, SIGSTOP));
    PumpFor(&host_, 6500);
    ASSERT_TRUE(SetClockToNow(&why)) << why;
    ASSERT_EQ(0, kill(program_.pid, SIGCONT));
    ASSERT_LT(MonotonicUsec(), midnightUsec - 5 * 1000000) << "the machine is too slow here";

    ASSERT_TRUE(WaitForSet(3, 3, &after, 25000))
        << "no new items after midnight in " << PosixZone(launch.zoneEastSeconds)
        << ": the polling stopped with the clock set; " << Outcome(program_);
    ExpectItemSet(after, false, tomorrow, program_.pid);
    EXPECT_GE(host_.calls[3].atUsec, midnightUsec - 1000000) << "the date turned before midnight";
    EXPECT_EQ(0, ExitThroughMenu(after[0].service)) << Outcome(program_);
}

} // namespace
