// The local zone as only the zone file says it: the program runs without TZ, as
// users run it, so the C library reads /etc/localtime. The program gets an /etc of
// its own (a private mount namespace with an overlay on the machine's /etc, made
// by unshare and mount as root), and the test changes that /etc/localtime through
// /proc/<pid>/root, as timedatectl or ln -sf would on a real machine.
#include "linux_fixture.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "event_loop.h"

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

enum ZoneFileChange { kCreatedWhereNone, kRemovedThenCreated, kRenamedOver, kRenamedOverAmidOthers };

struct ZoneFile {
    const char *name;
    ZoneFileChange how;
};

void PrintTo(const ZoneFile &c, std::ostream *os)
{
    *os << c.name;
}

// The state letter of /proc/<pid>/stat ('T': stopped), 0 when it cannot be read.
char ProcessState(pid_t pid)
{
    std::string stat = ReadTextFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : 0;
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
    case kRenamedOverAmidOthers: {
        // Other files of the folder change at the same moment, before and after it:
        // the program, stopped meanwhile, reads the events all at once, the zone
        // file's among them.
        std::string folder = path.substr(0, path.size() - strlen("localtime"));
        // First a file whose name only ends like the zone file's: nothing changes.
        FILE *alike = fopen((folder + "morvaine-other-0localtime").c_str(), "w");
        ASSERT_NE(nullptr, alike) << folder;
        fclose(alike);
        PumpFor(&host_, 1000);
        ASSERT_EQ(3u, host_.calls.size()) << "new items for a file named like the zone file";
        ASSERT_EQ(0, kill(program_.pid, SIGSTOP));
        ASSERT_TRUE(WaitFor(5000, [&] { return ProcessState(program_.pid) == 'T'; })) << Outcome(program_);
        bool made = true;
        for (int i = 0; i < 12; i++) {
            std::string other = folder + "morvaine-other-" + std::to_string(i) + std::string(i, 'n');
            FILE *f = fopen(other.c_str(), "w");
            made = made && f != nullptr && fputs("x\n", f) >= 0;
            if (f != nullptr)
                fclose(f);
            if (i == 7)
                made = made && symlink(zone.c_str(), (path + ".new").c_str()) == 0 &&
                       rename((path + ".new").c_str(), path.c_str()) == 0;
        }
        ASSERT_EQ(0, kill(program_.pid, SIGCONT));
        ASSERT_TRUE(made) << folder;
        break;
    }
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
                      ZoneFile{"RenamedOver", kRenamedOver},
                      ZoneFile{"RenamedOverAmidOtherFiles", kRenamedOverAmidOthers}),
    [](const ::testing::TestParamInfo<ZoneFile> &info) { return info.param.name; });

// A zone folder that cannot be watched costs only the news of a change of zone: the
// program says so once, on one line, and shows the date as ever, midnight included.
void ExpectOneLineAboutZoneChanges(const std::string &err)
{
    std::vector<std::string> lines = SplitLines(err);
    int said = 0;
    for (const std::string &line : lines)
        if (line.find("morvaine: ") == 0 && line.find("zone changes") != std::string::npos)
            said++;
    EXPECT_EQ(1, said) << "not one line about zone changes not being seen; stderr: \"" << err
                       << "\"";
    EXPECT_EQ(1u, lines.size()) << err;
}

// No folder where the zone file would be.
TEST_F(InProcessTest, ZoneFolderMissingTheDateStillTurnsAtMidnight)
{
    static std::string zonePath;   // g_zoneInfoPath keeps the pointer
    zonePath = bus_.dir + "/no-such-folder/localtime";
    g_zoneInfoPath = zonePath.c_str();
    StartWatcherOrFail();
    SetLocalNow(2025, 10, 4, 23, 59, 57);
    ::testing::internal::CaptureStderr();
    RunProgram({});
    std::vector<ShownItem> before, after;
    bool shown = WaitForSet(0, 3, &before, 10000) && WaitForSet(3, 3, &after, 20000);
    int status = -1;
    bool stopped = shown && StopProgram(after[0].service, &status);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(shown) << "no items, or none for the new day; stderr: \"" << err << "\"";
    ExpectItemSet(before, false, GroupsOfCivilDate(2025, 10, 4), long(getpid()));
    ExpectItemSet(after, false, GroupsOfCivilDate(2025, 10, 5), long(getpid()));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(0, status);
    ExpectOneLineAboutZoneChanges(err);
}

// The user's inotify instances used up (a user namespace of the program's own whose
// limit is 0; the program runs as the same root in it, so the bus takes it as ever).
TEST_F(ProgramTest, NoInotifyInstanceLeftItRunsOn)
{
    const char script[] = "echo 0 > /proc/sys/user/max_inotify_instances\n"
                          "[ -z \"$1\" ] || exec \"$1\"\n";
    auto startLimited = [&](const std::string &program, ChildProcess *child) {
        std::string error;
        ASSERT_TRUE(StartChild({"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sh", "-ec",
                                script, "sh", program},
                               ProgramEnvironment(Launch()), bus_.dir, child, &error))
            << error;
        started_.push_back(child);
    };
    ChildProcess probe;
    startLimited("", &probe);
    ASSERT_TRUE(WaitForExit(&probe, 10000));
    if (ExitCode(probe) != 0)
        GTEST_SKIP() << "no user namespace with a limit of its own here: " << Outcome(probe);

    StartWatcherOrFail();
    startLimited(MORVAINE_PROGRAM, &program_);
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(0, 3, &items)) << Outcome(program_);
    ExpectItemSet(items, false, Today(), program_.pid);
    PumpFor(&host_, 300);
    EXPECT_FALSE(ChildHasExited(&program_)) << Outcome(program_);
    ExpectOneLineAboutZoneChanges(Stderr(program_));
    EXPECT_EQ(0, ExitThroughMenu(items[0].service)) << Outcome(program_);
}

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
               PixmapOfSize(shown[0], 16) == ExpectedArgb(want.weekday);
    });
    ASSERT_TRUE(newDate) << "the new date's set did not register; " << host_.calls.size()
                         << " registrations; " << Outcome(program_);
    EXPECT_EQ(0, ExitThroughMenu(shown[0].service)) << Outcome(program_);
}

} // namespace
