// The local zone as only the zone file says it: the program runs without TZ, as
// users run it, so the C library reads /etc/localtime. The program gets an /etc of
// its own (a private mount namespace with an overlay on the machine's /etc, made
// by unshare and mount as root), and the test changes that /etc/localtime through
// /proc/<pid>/root, as timedatectl or ln -sf would on a real machine.
#include "linux_fixture.h"

#include <unistd.h>

namespace {

// The program's /etc: an overlay whose upper layer lives on a tmpfs of the
// namespace (an overlay cannot be the upper layer of another). $1 the tmpfs's
// folder, $2 what /etc/localtime links to at the start ("" for none), $3 the program
// ("" to stop once the mounts are made).
const char kPrivateEtc[] =
    "set -e\n"
    "mount -t tmpfs morvaine-etc \"$1\"\n"
    "mkdir \"$1/upper\" \"$1/work\"\n"
    "mount -t overlay morvaine-etc -o lowerdir=/etc,upperdir=\"$1/upper\",workdir=\"$1/work\" /etc\n"
    "rm -f /etc/localtime\n"
    "[ -z \"$2\" ] || ln -s \"$2\" /etc/localtime\n"
    "[ -z \"$3\" ] || exec \"$3\"\n";

enum ZoneFileChange { kCreatedWhereNone, kRemovedThenCreated, kRenamedOver };

struct ZoneFile {
    const char *name;
    ZoneFileChange how;
};

void PrintTo(const ZoneFile &c, std::ostream *os)
{
    *os << c.name;
}

class OwnEtcTest : public ProgramTest {
protected:
    void StartWithOwnEtc(const std::string &initialZone, const std::string &program,
                         ChildProcess *child)
    {
        std::vector<std::string> env;
        for (const std::string &entry : ProgramEnvironment(Launch()))
            if (entry.compare(0, 3, "TZ=") != 0)
                env.push_back(entry);
        std::string dir = MakeSubdir(bus_, "etc-" + std::to_string(started_.size()));
        std::string error;
        ASSERT_TRUE(StartChild({"/usr/bin/unshare", "--mount", "--propagation", "private",
                                "/bin/sh", "-c", kPrivateEtc, "sh", dir, initialZone, program},
                               env, bus_.dir, child, &error))
            << error;
        started_.push_back(child);
    }
    ChildProcess probe_;   // the mounts made, then an end: whether they can be
    std::string ZonePath() const
    {
        return "/proc/" + std::to_string(program_.pid) + "/root/etc/localtime";
    }
    // Whether the program can have an /etc of its own here (root's unshare and mount).
    bool OwnEtcPossible()
    {
        StartWithOwnEtc("", "", &probe_);
        return WaitForExit(&probe_, 10000) && ExitCode(probe_) == 0;
    }
    // A zone whose date differs from UTC's now: 14 hours east from 11:00 UTC on, 12
    // hours west before; its offset in *eastSeconds.
    static std::string OtherDateZone(int *eastSeconds)
    {
        bool east = (time(nullptr) % 86400) >= 11 * 3600;
        *eastSeconds = east ? 14 * 3600 : -12 * 3600;
        return east ? "/usr/share/zoneinfo/Etc/GMT-14" : "/usr/share/zoneinfo/Etc/GMT+12";
    }
};

class ZoneFileTest : public OwnEtcTest, public ::testing::WithParamInterface<ZoneFile> {};

TEST_P(ZoneFileTest, ProgramReadsTheNewZoneFile)
{
    if (!OwnEtcPossible())
        GTEST_SKIP() << "no /etc of the program's own here (needs root's unshare and mount): "
                     << Outcome(probe_);
    int eastSeconds = 0;
    std::string zone = OtherDateZone(&eastSeconds);

    const ZoneFile &c = GetParam();
    StartWatcherOrFail();
    StartWithOwnEtc(c.how == kCreatedWhereNone ? "" : "/usr/share/zoneinfo/Etc/UTC",
                    MORVAINE_PROGRAM, &program_);
    std::vector<ShownItem> before;
    ASSERT_TRUE(WaitForSet(0, 3, &before)) << Outcome(program_);
    ExpectItemSet(before, false, Today(0), program_.pid);

    std::string path = ZonePath();
    switch (c.how) {
    case kCreatedWhereNone:
        ASSERT_EQ(0, symlink(zone.c_str(), path.c_str())) << path;
        break;
    case kRemovedThenCreated:
        // ln -sf by its two steps: the program sees the file gone (UTC: the same
        // date) before the new one comes.
        ASSERT_EQ(0, unlink(path.c_str())) << path;
        PumpFor(&host_, 1000);
        ASSERT_EQ(3u, host_.calls.size()) << "new items with no zone file";
        ASSERT_EQ(0, symlink(zone.c_str(), path.c_str())) << path;
        break;
    case kRenamedOver:
        ASSERT_EQ(0, symlink(zone.c_str(), (path + ".new").c_str())) << path;
        ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str())) << path;
        break;
    }
    std::vector<ShownItem> after;
    ASSERT_TRUE(WaitForSet(3, 3, &after, 10000))
        << "no new items after /etc/localtime became " << zone << "; " << Outcome(program_);
    ExpectItemSet(after, false, Today(eastSeconds), program_.pid);
    EXPECT_EQ(0, ExitThroughMenu(after[0].service)) << Outcome(program_);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ZoneFileTest,
    ::testing::Values(ZoneFile{"CreatedWhereThereWasNone", kCreatedWhereNone},
                      ZoneFile{"RemovedThenCreated", kRemovedThenCreated},
                      ZoneFile{"RenamedOver", kRenamedOver}),
    [](const ::testing::TestParamInfo<ZoneFile> &info) { return info.param.name; });

// The date changes (here: the zone) while a menu click's Regroup waits for the host to
// close that menu: the set the change rebuilds ends that wait, and a set of the new
// date registers (the Regroup's own replaces the zone's before it registers).
TEST_F(OwnEtcTest, ADateChangeDuringAMenuClicksWaitStillShowsTheNewDate)
{
    if (!OwnEtcPossible())
        GTEST_SKIP() << "no /etc of the program's own here (needs root's unshare and mount): "
                     << Outcome(probe_);
    int eastSeconds = 0;
    std::string zone = OtherDateZone(&eastSeconds);
    StartWatcherOrFail();
    StartWithOwnEtc("/usr/share/zoneinfo/Etc/UTC", MORVAINE_PROGRAM, &program_);
    std::vector<ShownItem> before;
    ASSERT_TRUE(WaitForSet(0, 3, &before)) << Outcome(program_);
    for (const char *event : {"opened", "clicked"}) {
        sd_bus_message *m = NewCall(&host_, before[1].service, kMenuPath, kMenuInterface, "Event");
        if (m)
            sd_bus_message_append(m, "isvu", std::string(event) == "clicked" ? 3 : 0, event, "i", 0, 0u);
        CallResult r = Call(&host_, m);
        ASSERT_TRUE(r.ok()) << event << ": " << r.Describe();
    }
    // No "closed": the Regroup waits for it, half a second at most.
    std::string path = ZonePath();
    ASSERT_EQ(0, unlink(path.c_str())) << path;
    ASSERT_EQ(0, symlink(zone.c_str(), path.c_str())) << path;
    DateGroups want = Today(eastSeconds);
    std::vector<ShownItem> shown;
    bool newDate = WaitFor(10000, [&] {
        std::string error;
        shown.clear();
        return host_.registered.size() == 3 && ReadListedItems(&host_, host_.registered, &shown, &error) &&
               shown.size() == 3 && QuoteOfItems(shown) != 0 &&
               !VanishedSince(host_, shown[0].service, 0) &&
               SinglePixmap(shown[0], &error) == ExpectedArgb(want.weekday);
    });
    ASSERT_TRUE(newDate) << "the new date's set did not register; " << host_.calls.size()
                         << " registrations; " << Outcome(program_);
    EXPECT_EQ(0, ExitThroughMenu(shown[0].service)) << Outcome(program_);
}

} // namespace
