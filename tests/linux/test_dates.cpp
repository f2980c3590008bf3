// The date the items show: across midnight (the program's own timer, with the core's
// clock moved by the test, or the zone placing local midnight a few seconds ahead),
// every date group's picture, and a change of the local zone.
#include "linux_fixture.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <set>

#include "event_loop.h"

namespace {

// The date one day after, as the calendar counts.
void NextDay(int *year, int *month, int *day)
{
    struct tm t = {};
    t.tm_year = *year - 1900;
    t.tm_mon = *month - 1;
    t.tm_mday = *day + 1;
    t.tm_hour = 12;
    time_t at = timegm(&t);
    gmtime_r(&at, &t);
    *year = t.tm_year + 1900;
    *month = t.tm_mon + 1;
    *day = t.tm_mday;
}

std::string DateText(int year, int month, int day)
{
    char text[16];
    snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

CallResult ClickEntry(SniHost *host, const std::string &service, int32_t id)
{
    sd_bus_message *m = NewCall(host, service, kMenuPath, kMenuInterface, "Event");
    if (m)
        sd_bus_message_append(m, "isvu", id, "clicked", "i", 0, 0u);
    return Call(host, m);
}

struct Midnight {
    const char *name;
    int year, month, day;   // the day that ends
    int eastSeconds;        // the zone
};

void PrintTo(const Midnight &c, std::ostream *os)
{
    *os << c.name;
}

class MidnightTest : public InProcessTest, public ::testing::WithParamInterface<Midnight> {};

// Started at 23:59:57 local: the next day's items come after local midnight, within
// the 5 seconds that the polling near midnight allows (and a margin for a busy
// machine), with a new quotation; the day's items are gone.
TEST_P(MidnightTest, NewDatesItemsComeJustAfterMidnight)
{
    const Midnight &c = GetParam();
    SetZone(c.eastSeconds);
    StartWatcherOrFail();
    SetLocalNow(c.year, c.month, c.day, 23, 59, 57);
    struct tm mid = {};
    int y = c.year, mo = c.month, d = c.day;
    NextDay(&y, &mo, &d);
    mid.tm_year = y - 1900;
    mid.tm_mon = mo - 1;
    mid.tm_mday = d;
    int64_t midnightUtc = int64_t(timegm(&mid)) - c.eastSeconds;   // the instant, fake time
    RunProgram({});
    std::vector<ShownItem> before;
    ASSERT_TRUE(WaitForSet(0, 3, &before, 10000));
    int oldQuote =
        ExpectItemSet(before, false, GroupsOfCivilDate(c.year, c.month, c.day), long(getpid()));

    std::vector<ShownItem> after;
    ASSERT_TRUE(WaitForSet(3, 3, &after, 20000))
        << "no new items after midnight into " << DateText(y, mo, d);
    // The new date's names (checked with the pictures) come as new items: the watcher
    // took their registrations, and the old items, which said the old date, left the
    // bus (the watcher tells its hosts both), never having changed their names.
    int newQuote = ExpectItemSet(after, false, GroupsOfCivilDate(y, mo, d), long(getpid()));
    EXPECT_NE(oldQuote, newQuote) << "the same quotation on the new day";
    for (const ShownItem &item : before) {
        EXPECT_EQ("", NameOwner(&host_, item.service)) << "the old " << PropText(item, "Id")
                                                       << " is still on the bus";
        EXPECT_EQ(0, SignalsSince(host_, item.owner, "NewTitle", 0));
    }

    // When the first new registration came, on the clock the program reads.
    double fakeAt = double(host_.calls[3].wallUsec) / 1e6 + double(g_clockOffset.load());
    double afterMidnight = fakeAt - double(midnightUtc);
    EXPECT_GE(afterMidnight, 0.0) << "the new date came before midnight";
    EXPECT_LE(afterMidnight, 5.0 + 2.0) << "the new date came late";
    int status = -1;
    ASSERT_TRUE(StopProgram(after[0].service, &status));
    EXPECT_EQ(0, status);
}

INSTANTIATE_TEST_SUITE_P(
    Days, MidnightTest,
    ::testing::Values(Midnight{"OrdinaryDay", 2025, 3, 10, 0},
                      Midnight{"EndOfJanuaryEastOfUtc", 2025, 1, 31, 5 * 3600 + 1800},
                      Midnight{"EndOfYearWestOfUtc", 2025, 12, 31, -8 * 3600},
                      Midnight{"IntoALeapDay", 2024, 2, 28, 3600},
                      Midnight{"OutOfALeapDay", 2024, 2, 29, 0},
                      Midnight{"PastJanuary2038", 2038, 1, 19, 0}),
    [](const ::testing::TestParamInfo<Midnight> &info) { return info.param.name; });

// Every date group's picture, pixel for pixel: the items shown at noon of a run of
// dates (the clock moved, then "Regroup", which adds with the date of now) that
// together have every weekday, month and day of the month.
TEST_F(InProcessTest, EveryDateGroupIsShownWithItsPicture)
{
    struct Date {
        int year, month, day;
    };
    std::vector<Date> dates;
    for (int day = 1; day <= 31; day++)
        dates.push_back({2025, 1, day});
    for (int month = 2; month <= 12; month++)
        dates.push_back({2025, month, 1});

    StartWatcherOrFail();
    SetLocalNow(2025, 1, 1, 12, 0, 0);
    RunProgram({});
    std::set<int> weekdays, months, days;
    std::vector<ShownItem> items;
    size_t mark = 0;
    for (size_t i = 0; i < dates.size(); i++) {
        const Date &date = dates[i];
        SCOPED_TRACE(DateText(date.year, date.month, date.day));
        if (i > 0) {
            SetLocalNow(date.year, date.month, date.day, 12, 0, 0);
            mark = host_.calls.size();
            CallResult r = ClickEntry(&host_, items[0].service, 3);
            ASSERT_TRUE(r.ok()) << r.Describe();
        }
        ASSERT_TRUE(WaitForSet(mark, 3, &items));
        DateGroups g = GroupsOfCivilDate(date.year, date.month, date.day);
        ExpectItemSet(items, false, g, long(getpid()));
        weekdays.insert(g.weekday);
        months.insert(g.month);
        days.insert(g.day);
    }
    // The run of dates must really have covered every group.
    EXPECT_EQ(7u, weekdays.size());
    EXPECT_EQ(12u, months.size());
    EXPECT_EQ(31u, days.size());
    int status = -1;
    ASSERT_TRUE(StopProgram(items[0].service, &status));
    EXPECT_EQ(0, status);
}

// What the date items say in words (their Title, the accessible name Plasma and GNOME
// give the icon, after the part Plasma's sort needs), for a run of dates that has every
// weekday and every month and the days whose ordinal ends otherwise than "th" (and
// 11th, 12th, 13th, which do not). Each date's items are added anew by "Regroup" with
// the clock moved there.
TEST_F(InProcessTest, DateItemsSayTheirPartOfTheDateInWords)
{
    struct Named {
        int year, month, day;
        const char *weekday, *monthName, *dayName;
    };
    const Named table[] = {
        {2026, 1, 1, "Thursday", "January", "1st"},
        {2026, 2, 1, "Sunday", "February", "1st"},
        {2026, 2, 2, "Monday", "February", "2nd"},
        {2026, 3, 3, "Tuesday", "March", "3rd"},
        {2026, 4, 11, "Saturday", "April", "11th"},
        {2026, 5, 12, "Tuesday", "May", "12th"},
        {2026, 6, 13, "Saturday", "June", "13th"},
        {2026, 7, 21, "Tuesday", "July", "21st"},
        {2026, 8, 22, "Saturday", "August", "22nd"},
        {2026, 9, 23, "Wednesday", "September", "23rd"},
        {2026, 10, 31, "Saturday", "October", "31st"},
        {2026, 11, 20, "Friday", "November", "20th"},
        {2026, 12, 19, "Saturday", "December", "19th"},
        {2026, 12, 31, "Thursday", "December", "31st"},
    };
    StartWatcherOrFail();
    SetLocalNow(table[0].year, table[0].month, table[0].day, 12, 0, 0);
    RunProgram({"--blank"});
    std::vector<ShownItem> items;
    size_t mark = 0;
    for (const Named &n : table) {
        SCOPED_TRACE(DateText(n.year, n.month, n.day));
        if (&n != table) {
            SetLocalNow(n.year, n.month, n.day, 12, 0, 0);
            mark = host_.calls.size();
            CallResult r = ClickEntry(&host_, items[0].service, 3);
            ASSERT_TRUE(r.ok()) << r.Describe();
        }
        ASSERT_TRUE(WaitForSet(mark, 4, &items));
        const char *words[] = {kSpacerTitle, n.weekday, n.monthName, n.dayName};
        for (int role = 0; role < 4; role++) {
            SCOPED_TRACE(kRoles[role].role);
            const ShownItem &item = items[size_t(role)];
            EXPECT_EQ(role == 0 ? std::string(kSpacerTitle) : kRoles[role].titleStart + std::string(words[role]),
                      PropText(item, "Title"));
            // A single Get says the same as GetAll (hosts use both).
            BusValue v;
            std::string error;
            ASSERT_TRUE(GetProperty(&host_, item.service, kItemPath, kItemInterface, "Title", &v, &error))
                << error;
            EXPECT_EQ(PropText(item, "Title"), v.text);
        }
        ExpectItemSet(items, true, GroupsOfCivilDate(n.year, n.month, n.day), long(getpid()));
    }
    int status = -1;
    ASSERT_TRUE(StopProgram(items[0].service, &status));
    EXPECT_EQ(0, status);
}

// The names say what the pictures show, not what the clock says: after the date has
// changed and before the program has turned to it (a click then shows the next
// quotation on the same items, whose pictures are the old date's), the items still
// say the old date, and none tells the host of a changed name or picture, so a name a
// host read stays true for as long as the item lives.
TEST_F(InProcessTest, NamesFollowThePicturesNotTheClock)
{
    StartWatcherOrFail();
    SetLocalNow(2026, 12, 19, 12, 0, 0);
    RunProgram({});
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(0, 3, &items));
    DateGroups shown = GroupsOfCivilDate(2026, 12, 19);
    int quote = ExpectItemSet(items, false, shown, long(getpid()));
    // The program's clock a day on; its timer for midnight is still half a day away.
    SetLocalNow(2026, 12, 20, 12, 0, 0);
    size_t signalMark = host_.itemSignals.size(), callMark = host_.calls.size();
    CallResult r = ClickEntry(&host_, items[1].service, 1);   // "Next quotation"
    ASSERT_TRUE(r.ok()) << r.Describe();
    EXPECT_TRUE(WaitFor(5000, [&] {
        return SignalsSince(host_, items[2].owner, "NewToolTip", signalMark) > 0;
    })) << "no new quotation";
    std::vector<ShownItem> after;
    std::string error;
    ASSERT_TRUE(ReadItems(&host_, CalledSince(host_, 0), &after, &error)) << error;
    EXPECT_NE(quote, ExpectItemSet(after, false, shown, long(getpid())));
    for (const ShownItem &item : items)
        for (const char *member : {"NewTitle", "NewIcon"})
            EXPECT_EQ(0, SignalsSince(host_, item.owner, member, 0)) << PropText(item, "Id") << " " << member;
    EXPECT_EQ(callMark, host_.calls.size()) << "the set was replaced";
    int status = -1;
    ASSERT_TRUE(StopProgram(items[0].service, &status));
    EXPECT_EQ(0, status);
}

// MorvaineMain takes the end signals through its own thread only: the rest of the
// process keeps its signal mask, and SIGTERM sent to that thread ends the program as
// a SIGTERM to the process ends the program run by itself.
TEST_F(InProcessTest, EndSignalToItsThreadEndsItWithStatusZero)
{
    StartWatcherOrFail();
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    RunProgram({"--blank"});
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(0, 4, &items));
    sigset_t during;
    pthread_sigmask(SIG_SETMASK, nullptr, &during);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        EXPECT_EQ(sigismember(&before, s), sigismember(&during, s))
            << "MorvaineMain changed the signal mask of another thread for signal " << s;

    pthread_kill(thread_.native_handle(), SIGTERM);
    ASSERT_TRUE(WaitFor(10000, [&] { return ProgramFinished(); }));
    thread_.join();
    EXPECT_EQ(0, status_.load());
    EXPECT_TRUE(WaitUntilProgramGone(items, 5000));
}

// The local zone changes under the program: the date it shows is looked at again as
// soon as the zone file changes (here the file named by g_zoneInfoPath, and TZ moved
// to the new zone, as /etc/localtime and the C library's answer move together on a
// real machine), not at its next timer.
enum ZoneFileChange { kRenamedOver, kWrittenInPlace, kSymlinkRenamedOver, kRemovedAndCreated };

struct ZoneChange {
    const char *name;
    ZoneFileChange how;
};

void PrintTo(const ZoneChange &c, std::ostream *os)
{
    *os << c.name;
}

class ZoneChangeTest : public InProcessTest, public ::testing::WithParamInterface<ZoneChange> {};

void ChangeZoneFile(const std::string &dir, const std::string &path, ZoneFileChange how)
{
    std::string staged = dir + "/localtime.new";
    const char text[] = "the zone file changed\n";
    switch (how) {
    case kRenamedOver: {
        FILE *f = fopen(staged.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs(text, f);
        fclose(f);
        ASSERT_EQ(0, rename(staged.c_str(), path.c_str()));
        break;
    }
    case kWrittenInPlace: {
        // O_NOFOLLOW: never through a link into the machine's own zone files.
        int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ssize_t(sizeof text - 1), write(fd, text, sizeof text - 1));
        close(fd);
        break;
    }
    case kSymlinkRenamedOver:
        // What timedatectl does: a new link beside the old one, renamed over it.
        ASSERT_EQ(0, symlink("/usr/share/zoneinfo/Etc/GMT-2", staged.c_str()));
        ASSERT_EQ(0, rename(staged.c_str(), path.c_str()));
        break;
    case kRemovedAndCreated:
        // What ln -sf does.
        ASSERT_EQ(0, unlink(path.c_str()));
        ASSERT_EQ(0, symlink("/usr/share/zoneinfo/Etc/GMT-2", path.c_str()));
        break;
    }
}

// The program's zone file becomes one of the test's own (a copy of UTC's, not a
// link: the test writes into it), in the folder *dir.
void UseZoneFileOfTheTest(const PrivateBus &bus, std::string *dir, std::string *path)
{
    *dir = MakeSubdir(bus, "zone");
    *path = *dir + "/localtime";
    std::string utc = ReadTextFile("/usr/share/zoneinfo/Etc/UTC");
    FILE *f = fopen(path->c_str(), "wx");
    ASSERT_NE(nullptr, f);
    fwrite(utc.data(), 1, utc.size(), f);
    fclose(f);
    static std::string zonePath;   // g_zoneInfoPath keeps the pointer
    zonePath = *path;
    g_zoneInfoPath = zonePath.c_str();
}

TEST_P(ZoneChangeTest, NewZonesDateIsShownAtOnce)
{
    std::string dir, path;
    UseZoneFileOfTheTest(bus_, &dir, &path);
    if (HasFatalFailure())
        return;

    StartWatcherOrFail();
    SetZone(0);
    SetLocalNow(2025, 3, 10, 23, 0, 0);   // an hour before midnight: no timer soon
    RunProgram({});
    std::vector<ShownItem> before;
    ASSERT_TRUE(WaitForSet(0, 3, &before));
    ExpectItemSet(before, false, GroupsOfCivilDate(2025, 3, 10), long(getpid()));

    // Two hours east it is already 01:00 on the 11th. Only TZ moves first: the
    // program has no cause to look at the date yet.
    g_zoneEastSeconds = 2 * 3600;
    setenv("TZ", PosixZone(2 * 3600).c_str(), 1);
    PumpFor(&host_, 1000);
    ASSERT_EQ(3u, host_.calls.size()) << "the items changed before the zone file did";

    ChangeZoneFile(dir, path, GetParam().how);
    std::vector<ShownItem> after;
    ASSERT_TRUE(WaitForSet(3, 3, &after, 10000)) << "no new items after the zone file changed";
    ExpectItemSet(after, false, GroupsOfCivilDate(2025, 3, 11), long(getpid()));
    int status = -1;
    ASSERT_TRUE(StopProgram(after[0].service, &status));
    EXPECT_EQ(0, status);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ZoneChangeTest,
    ::testing::Values(ZoneChange{"RenamedOver", kRenamedOver},
                      ZoneChange{"WrittenInPlace", kWrittenInPlace},
                      ZoneChange{"SymlinkRenamedOver", kSymlinkRenamedOver},
                      ZoneChange{"RemovedAndCreated", kRemovedAndCreated}),
    [](const ::testing::TestParamInfo<ZoneChange> &info) { return info.param.name; });

// The date changes (here with the zone) while the items wait for a new watcher's host
// (a panel whose watcher came before its host): the new date's items wait for the
// host too, and none registers before it is there.
TEST_F(InProcessTest, NewDateWhileWaitingForTheHostWaitsForTheHostToo)
{
    std::string dir, path;
    UseZoneFileOfTheTest(bus_, &dir, &path);
    if (HasFatalFailure())
        return;
    host_.hostRegistered = false;
    StartWatcherOrFail();
    SetZone(0);
    SetLocalNow(2025, 5, 20, 23, 0, 0);
    RunProgram({});
    // The program asks whether the watcher has a host, and waits.
    PumpFor(&host_, 500);
    ASSERT_TRUE(host_.calls.empty()) << "registered before the watcher had a host";

    g_zoneEastSeconds = 2 * 3600;
    setenv("TZ", PosixZone(2 * 3600).c_str(), 1);
    ChangeZoneFile(dir, path, kRenamedOver);
    PumpFor(&host_, 700);   // the new date's items are made meanwhile
    EXPECT_TRUE(host_.calls.empty()) << "the new date's items registered before the host was "
                                        "there: "
                                     << JoinNames(CalledSince(host_, 0));
    AnnounceHost(&host_);
    int64_t announcedUsec = MonotonicUsec();
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(0, 3, &items));
    ExpectItemSet(items, false, GroupsOfCivilDate(2025, 5, 21), long(getpid()));
    EXPECT_EQ(3u, host_.calls.size()) << JoinNames(CalledSince(host_, 0));
    EXPECT_GE(host_.calls[0].atUsec, announcedUsec);
    int status = -1;
    ASSERT_TRUE(StopProgram(items[0].service, &status));
    EXPECT_EQ(0, status);
}

// The same midnight for the program as users run it: no clock of ours, only a zone
// (a POSIX TZ value) in which local midnight is a few seconds away.
TEST_F(ProgramTest, MidnightOfTheProgramsZoneBringsTheNewDate)
{
    time_t now = time(nullptr);
    Launch launch;
    launch.zoneEastSeconds = EastOffsetForLocalTime(now, 23, 59, 56);
    DateGroups today = GroupsAt(now, launch.zoneEastSeconds);
    DateGroups tomorrow = GroupsAt(now + 60, launch.zoneEastSeconds);
    StartWatcherOrFail();
    Start(launch, &program_);
    std::vector<ShownItem> before, after;
    ASSERT_TRUE(WaitForSet(0, 3, &before)) << Outcome(program_);
    int oldQuote = ExpectItemSet(before, false, today, program_.pid);
    ASSERT_TRUE(WaitForSet(3, 3, &after, 20000))
        << "no new items after midnight in " << PosixZone(launch.zoneEastSeconds) << "; "
        << Outcome(program_);
    int newQuote = ExpectItemSet(after, false, tomorrow, program_.pid);
    EXPECT_NE(oldQuote, newQuote);
    for (const ShownItem &item : before)
        EXPECT_TRUE(VanishedSince(host_, item.service, 0)) << item.service;
}

} // namespace
