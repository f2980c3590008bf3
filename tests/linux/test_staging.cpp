// Items on the bus only from their turn on: a watcher that searches the bus for item
// objects as it starts (GNOME's extension does, and registers whatever it finds in the
// order it finds it) finds none before that item's own registration, at the program's
// start, after a watcher restart or takeover, and when the watcher goes in the middle
// of the registrations. And the host that cannot be told: its items in the add order.
#include "linux_fixture.h"

#include <algorithm>
#include <memory>

namespace {

int StderrLinesWith(const std::string &text, const std::string &word)
{
    int n = 0;
    for (const std::string &line : SplitLines(text))
        if (line.find("morvaine: ") == 0 && line.find(word) != std::string::npos)
            n++;
    return n;
}

// Which of the program's connections export a StatusNotifierItem now, asked by the
// host (not the watcher) of every unique name on the bus.
std::vector<std::string> ExportingNames(SniHost *host, long pid)
{
    std::vector<std::string> found;
    sd_bus_message *m = NewCall(host, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "ListNames");
    CallResult names = Call(host, m);
    char **list = nullptr;
    if (!names.ok() || sd_bus_message_read_strv(names.reply, &list) < 0)
        return {"(ListNames failed: " + names.Describe() + ")"};
    for (char **n = list; n && *n; n++) {
        std::string name = *n;
        free(*n);
        if (name[0] != ':' || ConnectionPid(host, name) != pid)
            continue;
        CallResult r = Call(host, NewCall(host, name, kItemPath, "org.freedesktop.DBus.Introspectable",
                                          "Introspect"));
        const char *xml = nullptr;
        if (r.ok() && sd_bus_message_read(r.reply, "s", &xml) >= 0 &&
            std::string(xml).find(std::string("interface name=\"") + kItemInterface + "\"") !=
                std::string::npos)
            found.push_back(name);
    }
    free(list);
    return found;
}

// The watcher's search found only items it had taken already (each item's search
// answer leaves on the connection of its registration, after it).
void ExpectNothingFoundEarly(const SniHost &host, int generation)
{
    for (const ScanFind &find : host.scanFinds) {
        if (find.watcherGeneration == generation) {
            EXPECT_TRUE(find.registeredBefore)
                << "watcher " << generation << " found " << find.service << " before its registration";
        }
    }
}

// How the watcher comes and goes around the program's start.
enum WatcherCourse {
    COURSE_AFTER_START,      // the program starts first (autostart before the shell)
    COURSE_RESTARTED,        // the watcher ends, and a new one starts a moment later
    COURSE_TAKEN_OVER        // a new watcher takes the name from the running one
};

struct Staging {
    const char *name;
    const char *process;   // the test's process is named so while the case runs ("": as it is)
    WatcherCourse course;
};

void PrintTo(const Staging &c, std::ostream *os)
{
    *os << c.name;
}

class StagingTest : public ProgramTest, public ::testing::WithParamInterface<Staging> {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (GetParam().process[0] != '\0') {
            hostName_.reset(new ScopedProcessName(GetParam().process));
            ASSERT_TRUE(hostName_->ok());
        }
    }
    void TearDown() override
    {
        hostName_.reset();
        ProgramTest::TearDown();
    }
    // The set registered since mark, read back in the add order: its quotation.
    int ExpectSet(size_t mark)
    {
        std::vector<ShownItem> items;
        EXPECT_TRUE(WaitForSet(mark, 4, &items, 20000)) << Outcome(program_);
        if (items.size() != 4)
            return 0;
        std::sort(items.begin(), items.end(), [](const ShownItem &a, const ShownItem &b) {
            return PropText(a, "Id") < PropText(b, "Id");
        });
        return ExpectItemSet(items, true, Today(), program_.pid);
    }

    std::unique_ptr<ScopedProcessName> hostName_;
};

TEST_P(StagingTest, AWatcherSearchingTheBusFindsNoItemBeforeItsRegistration)
{
    const Staging &c = GetParam();
    host_.scanOnStart = true;
    host_.watcherReadsAfterMs = 0;   // a newest-first host reads each at once
    size_t mark = host_.calls.size();
    if (c.course == COURSE_AFTER_START) {
        Start({"--blank"}, &program_);
        ASSERT_TRUE(WaitFor(5000, [&] { return !NameOwner(&host_, kProgramName).empty(); }));
        PumpFor(&host_, 300);
        EXPECT_EQ(std::vector<std::string>{}, ExportingNames(&host_, program_.pid))
            << "items on the bus while no watcher is there";
        StartWatcherOrFail();
    } else {
        StartWatcherOrFail();
        Start({"--blank"}, &program_);
    }
    int quote = ExpectSet(mark);
    ASSERT_TRUE(WaitFor(5000, [&] { return host_.scansAnswered >= host_.scansSent; }));
    ExpectNothingFoundEarly(host_, host_.watcherGeneration);
    if (c.course == COURSE_AFTER_START)
        return;

    mark = host_.calls.size();
    std::string error;
    if (c.course == COURSE_RESTARTED) {
        StopWatcher(&host_);
        PumpFor(&host_, 300);
        EXPECT_EQ(std::vector<std::string>{}, ExportingNames(&host_, program_.pid))
            << "items left on the bus after their watcher went";
        StartWatcherOrFail();
    } else {
        ASSERT_TRUE(ReplaceWatcher(&host_, &error)) << error;
    }
    // The same items, with the pictures and quotation they had.
    EXPECT_EQ(quote, ExpectSet(mark));
    ASSERT_TRUE(WaitFor(5000, [&] { return host_.scansAnswered >= host_.scansSent; }));
    ExpectNothingFoundEarly(host_, host_.watcherGeneration);
    // The search found the items it made: the check above is not an empty one.
    EXPECT_EQ(4u, ExportingNames(&host_, program_.pid).size());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, StagingTest,
    ::testing::Values(Staging{"NewestFirstStartedBeforeTheWatcher", "gnome-shell", COURSE_AFTER_START},
                      Staging{"NewestFirstRestarted", "gnome-shell", COURSE_RESTARTED},
                      Staging{"NewestFirstTakenOver", "gnome-shell", COURSE_TAKEN_OVER},
                      Staging{"InOrderStartedBeforeTheWatcher", "", COURSE_AFTER_START},
                      Staging{"InOrderTakenOver", "", COURSE_TAKEN_OVER}),
    [](const ::testing::TestParamInfo<Staging> &info) { return info.param.name; });

// A newest-first watcher that ends in the middle of the registrations (it never reads,
// so each item waits): the items leave the bus, the program says once that it waits
// for a panel, and the next watcher, a host that keeps the order, gets the whole set
// in the add order, each item once, none found before its turn.
TEST_F(ProgramTest, AWatcherGoneInTheMiddleOfTheRegistrationsLeavesNoItemBehind)
{
    {
        ScopedProcessName shell("gnome-shell");
        ASSERT_TRUE(shell.ok());
        StartWatcherOrFail();
        Start({"--blank"}, &program_);
        ASSERT_TRUE(WaitFor(5000, [&] { return host_.registered.size() == 1; })) << Outcome(program_);
    }
    EXPECT_EQ(kRoles[3].id, [&] {
        std::vector<ShownItem> items;
        std::string error;
        ReadItems(&host_, host_.registered, &items, &error);
        return items.empty() ? error : PropText(items[0], "Id");
    }()) << "the newest-first host did not get the day first";
    StopWatcher(&host_);
    ASSERT_TRUE(WaitFor(5000, [&] { return StderrLinesWith(Stderr(program_), "waiting") == 1; }))
        << Outcome(program_);
    PumpFor(&host_, 300);
    EXPECT_EQ(std::vector<std::string>{}, ExportingNames(&host_, program_.pid));

    host_.scanOnStart = true;
    size_t mark = host_.calls.size();
    StartWatcherOrFail();
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(mark, 4, &items)) << Outcome(program_);
    ExpectItemSet(items, true, Today(), program_.pid);
    ASSERT_TRUE(WaitFor(5000, [&] { return host_.scansAnswered >= host_.scansSent; }));
    ExpectNothingFoundEarly(host_, host_.watcherGeneration);
    PumpFor(&host_, 300);
    EXPECT_EQ(mark + 4, host_.calls.size()) << JoinNames(CalledSince(host_, mark));
    EXPECT_EQ(1, StderrLinesWith(Stderr(program_), "waiting")) << Stderr(program_);
    EXPECT_EQ(0, StderrLinesWith(Stderr(program_), "cannot tell")) << Stderr(program_);
}

// A watcher whose process the bus cannot name (here: connected over TCP without
// credentials; a bus in another PID namespace cannot name it either): the items come in the add order, with
// one line saying so, even though the test's process bears the shell's name.
class UnknownProcessTest : public ProgramTest {
protected:
    UnknownProcessTest() { bus_.withTcp = true; }
};

TEST_F(UnknownProcessTest, GetsTheAddOrderWithOneLineOnStderr)
{
    ScopedProcessName shell("gnome-shell");
    ASSERT_TRUE(shell.ok());
    host_.watcherAddress = bus_.tcpAddress;
    std::string error;
    ASSERT_TRUE(StartWatcher(&host_, &error)) << error;
    sd_bus_message *m = NewCall(&host_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    if (m)
        sd_bus_message_append(m, "s", NameOwner(&host_, kWatcherName).c_str());
    CallResult pid = Call(&host_, m);
    // dbus-daemon answers 0 for a connection without credentials, and an error
    // (UnixProcessIdUnknown) for one from another PID namespace: no process either way.
    uint32_t value = 0;
    if (pid.ok())
        sd_bus_message_read(pid.reply, "u", &value);
    ASSERT_EQ(0u, value) << "the bus names the watcher's process: the case tests nothing";
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    ExpectItemSet(items, true, Today(), program_.pid);
    PumpFor(&host_, 300);
    EXPECT_EQ(1, StderrLinesWith(Stderr(program_), "cannot tell which panel")) << Stderr(program_);
    EXPECT_EQ(1u, SplitLines(Stderr(program_)).size()) << Stderr(program_);
}

} // namespace
