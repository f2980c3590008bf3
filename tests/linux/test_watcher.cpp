// The panel's watcher coming late, going away, coming back, and refusing for a while.
#include "linux_fixture.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

bool StderrHasLine(const std::string &text, const std::string &word)
{
    for (const std::string &line : SplitLines(text))
        if (line.find("morvaine: ") == 0 && line.find(word) != std::string::npos)
            return true;
    return false;
}

class WatcherTest : public ProgramTest {
protected:
    bool WaitForWaitingLine(int count = 1)
    {
        return WaitFor(10000, [&] {
            int n = 0;
            for (const std::string &line : SplitLines(Stderr(program_)))
                if (line.find("morvaine: ") == 0 && line.find("StatusNotifier") != std::string::npos)
                    n++;
            return n >= count;
        });
    }
};

TEST_F(WatcherTest, WithoutAWatcherItWaitsAndRegistersWhenOneComes)
{
    Start({"--blank"}, &program_);
    ASSERT_TRUE(WaitForWaitingLine()) << "no line about waiting for a StatusNotifier tray; "
                                      << Outcome(program_);
    std::vector<std::string> lines = SplitLines(Stderr(program_));
    EXPECT_EQ(1u, lines.size()) << Stderr(program_);
    EXPECT_TRUE(StderrHasLine(Stderr(program_), "panel"));
    ASSERT_TRUE(WaitFor(5000, [&] { return !NameOwner(&host_, kProgramName).empty(); }));
    EXPECT_FALSE(ChildHasExited(&program_)) << Outcome(program_);

    size_t mark = host_.calls.size();
    StartWatcherOrFail();
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(mark, 4, &items)) << Outcome(program_);
    ExpectItemSet(items, true, Today(), program_.pid);
    EXPECT_EQ(4u, host_.calls.size());
}

// A panel whose watcher takes the name before its host listens (waybar): the items
// wait for the host before they register, so that none is registered while the host
// could miss it, and register as soon as it is announced; a watcher that never
// reports a host gets them after a short wait, and one that cannot say (no such
// property, or one of another type) gets them at once.
struct LateHost {
    const char *name;
    bool hostProperty;     // the watcher has IsStatusNotifierHostRegistered
    int announceAfterMs;   // -1: the host is never announced
    int64_t earliestMs;    // the first registration not before this, after the watcher
    int64_t latestMs;      // nor after this (well before the 2 s wait ends); -1: no bound
    bool hostPropertyAsText = false;   // the property is a string: the watcher cannot say
};

void PrintTo(const LateHost &c, std::ostream *os)
{
    *os << c.name;
}

class LateHostTest : public WatcherTest, public ::testing::WithParamInterface<LateHost> {};

TEST_P(LateHostTest, ItemsRegisterOnlyOnceTheHostIsThere)
{
    const LateHost &c = GetParam();
    Start({"--blank"}, &program_);
    ASSERT_TRUE(WaitForWaitingLine()) << Outcome(program_);
    size_t mark = host_.calls.size();
    host_.hostRegistered = false;
    host_.hasHostProperty = c.hostProperty;
    host_.hostPropertyAsText = c.hostPropertyAsText;
    StartWatcherOrFail();
    int64_t watcherUsec = MonotonicUsec();
    if (c.announceAfterMs >= 0) {
        PumpFor(&host_, c.announceAfterMs);
        EXPECT_EQ(mark, host_.calls.size())
            << "registered before the watcher had a host: " << JoinNames(CalledSince(host_, mark));
        AnnounceHost(&host_);
    }
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(mark, 4, &items)) << Outcome(program_);
    ExpectItemSet(items, true, Today(), program_.pid);
    int64_t firstMs = (host_.calls[mark].atUsec - watcherUsec) / 1000;
    EXPECT_GE(firstMs, c.earliestMs) << "the first registration came too early";
    if (c.latestMs >= 0) {
        EXPECT_LE(firstMs, c.latestMs) << "the first registration came late, as after the wait";
    }
    EXPECT_EQ(mark + 4, host_.calls.size()) << JoinNames(CalledSince(host_, mark));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LateHostTest,
    ::testing::Values(LateHost{"HostAnnouncedLater", true, 500, 500, 1500},
                      LateHost{"HostNeverAnnounced", true, -1, 1900, -1},
                      LateHost{"WatcherWithoutHostProperty", false, -1, 0, 1000},
                      LateHost{"HostPropertyOfAnotherType", true, -1, 0, 1000, true}),
    [](const ::testing::TestParamInfo<LateHost> &info) { return info.param.name; });

// A panel restart: the watcher's name gets a new owner, after a time without one
// (the panel ended and started again) or straight from the old one (a watcher that
// takes the name over). The same items (names, connections, pictures, tips) register
// again with the new watcher, in order.
struct Restart {
    const char *name;
    bool spacer;
    bool takeOver;   // the new watcher replaces the old one without a gap
};

void PrintTo(const Restart &c, std::ostream *os)
{
    *os << c.name;
}

class WatcherRestartTest : public WatcherTest, public ::testing::WithParamInterface<Restart> {};

TEST_P(WatcherRestartTest, TheSameItemsRegisterAgainInOrder)
{
    const Restart &c = GetParam();
    std::vector<ShownItem> before;
    StartWithItems(c.spacer ? std::vector<std::string>{"--blank"} : std::vector<std::string>{},
                   c.spacer, &before);
    if (HasFatalFailure())
        return;
    // A new quotation first: the items must come back with the tips they have now,
    // not the ones they started with.
    int startQuote = QuoteOfItems(before);
    sd_bus_message *m = NewCall(&host_, before.back().service, kItemPath, kItemInterface, "Activate");
    sd_bus_message_append(m, "ii", 1, 1);
    CallResult click = Call(&host_, m);
    ASSERT_TRUE(click.ok()) << click.Describe();
    std::string error;
    ASSERT_TRUE(ReadItems(&host_, CalledSince(host_, 0), &before, &error)) << error;
    ASSERT_NE(startQuote, QuoteOfItems(before)) << "the click showed no new quotation";

    for (int restart = 1; restart <= 2; restart++) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        size_t mark = host_.calls.size();
        if (c.takeOver) {
            ASSERT_TRUE(ReplaceWatcher(&host_, &error)) << error;
        } else {
            StopWatcher(&host_);
            ASSERT_TRUE(WaitForWaitingLine(restart))
                << "no line about waiting for the panel after the watcher went; "
                << Outcome(program_);
            mark = host_.calls.size();
            StartWatcherOrFail();
        }
        std::vector<ShownItem> after;
        ASSERT_TRUE(WaitForSet(mark, before.size(), &after)) << Outcome(program_);
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < before.size(); i++) {
            SCOPED_TRACE(before[i].service);
            EXPECT_EQ(before[i].service, after[i].service) << "not the same item, or out of order";
            EXPECT_EQ(before[i].owner, after[i].owner) << "the item got a new connection";
            EXPECT_EQ(TipTitle(before[i]), TipTitle(after[i]));
            std::string p1, p2;
            std::vector<Pixmap> x1 = ItemPixmaps(before[i], &p1), x2 = ItemPixmaps(after[i], &p2);
            ASSERT_EQ(x1.size(), x2.size());
            for (size_t k = 0; k < x1.size(); k++)
                EXPECT_TRUE(x1[k].width == x2[k].width && x1[k].argb == x2[k].argb) << "pixmap " << k;
            EXPECT_EQ(host_.watcherGeneration, host_.calls[mark + i].watcherGeneration);
        }
        PumpFor(&host_, 300);
        EXPECT_EQ(mark + before.size(), host_.calls.size())
            << JoinNames(CalledSince(host_, mark));
    }
    EXPECT_FALSE(ChildHasExited(&program_)) << Outcome(program_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatcherRestartTest,
    ::testing::Values(Restart{"GoneThenBack", false, false},
                      Restart{"GoneThenBackWithSpacer", true, false},
                      Restart{"TakenOver", false, true},
                      Restart{"TakenOverWithSpacer", true, true}),
    [](const ::testing::TestParamInfo<Restart> &info) { return info.param.name; });

// A watcher that refuses everything goes, and one that takes registrations comes:
// the retries of the old one stop, and the whole set registers with the new one in
// order.
TEST_F(WatcherTest, RetriesEndWhenTheRefusingWatcherGoes)
{
    StartWatcherOrFail();
    host_.refuse = [](size_t) { return true; };
    Start({"--blank"}, &program_);
    ASSERT_TRUE(WaitFor(10000, [&] { return host_.calls.size() >= 2; }))
        << "no second attempt after a refusal; " << Outcome(program_);
    StopWatcher(&host_);
    host_.refuse = nullptr;
    ASSERT_TRUE(WaitForWaitingLine()) << Outcome(program_);
    size_t mark = host_.calls.size();
    StartWatcherOrFail();
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(mark, 4, &items)) << Outcome(program_);
    ExpectItemSet(items, true, Today(), program_.pid);
    // Later attempts would show as more calls; the retry waits here are 1 s, 2 s, ...
    PumpFor(&host_, 2500);
    EXPECT_EQ(mark + 4, host_.calls.size()) << JoinNames(CalledSince(host_, mark));
    for (size_t i = 0; i < mark; i++)
        EXPECT_EQ(items[0].service, host_.calls[i].service)
            << "the refused spacer first, and nothing after it, while refused";
}

// A watcher that is slow to say whether its host is there is taken over before it
// answers; the new one, slower still, has no host yet. The old watcher's late "yes",
// which comes first, is not the new one's: the items wait for the new host, and
// register as soon as it is announced.
TEST_F(WatcherTest, FormerWatchersLateHostAnswerIsNotTheNewOnes)
{
    host_.hostQueryDelayMs = 600;
    StartWatcherOrFail();
    Start({"--blank"}, &program_);
    ASSERT_TRUE(WaitFor(10000, [&] { return host_.heldHostAnswers.size() == 1; }))
        << "the program did not ask whether the watcher has a host; " << Outcome(program_);
    host_.hostQueryDelayMs = 1000;
    host_.hostRegistered = false;
    std::string error;
    ASSERT_TRUE(TakeOverWatcher(&host_, &error)) << error;
    ASSERT_TRUE(WaitFor(5000, [&] { return host_.heldHostAnswers.size() == 2; }))
        << "the program did not ask the new watcher; " << Outcome(program_);
    PumpFor(&host_, 1300);   // past both answers
    ASSERT_TRUE(host_.heldHostAnswers.empty());
    EXPECT_TRUE(host_.calls.empty()) << "registered on the former watcher's answer, before the "
                                        "new watcher had a host: "
                                     << JoinNames(CalledSince(host_, 0));
    AnnounceHost(&host_);
    int64_t announcedUsec = MonotonicUsec();
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(0, 4, &items)) << Outcome(program_);
    ExpectItemSet(items, true, Today(), program_.pid);
    for (const RegisterCall &call : host_.calls) {
        EXPECT_EQ(host_.watcherGeneration, call.watcherGeneration) << call.service;
        EXPECT_GE(call.atUsec, announcedUsec) << call.service << " came before the new host";
    }
    EXPECT_LT(host_.calls[0].atUsec - announcedUsec, 1000 * 1000) << "not at once on the host";
}

// A watcher in a process of its own, named as GNOME Shell's is: a connection that owns
// the watcher's name (and gives way to a later owner) and answers nothing, until it
// is killed. -1 if it cannot be started.
pid_t StartShellNamedWatcher(const std::string &address)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NAME, "gnome-shell");
    sd_bus *bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0 ||
        sd_bus_request_name(bus, kWatcherName, SD_BUS_NAME_ALLOW_REPLACEMENT) < 0)
        _exit(1);
    for (;;) {
        sd_bus_process(bus, nullptr);
        sd_bus_wait(bus, UINT64_MAX);
    }
}

// The watcher's name goes to GNOME Shell's watcher and straight on to one that keeps
// the add order, while the program is held up (stopped): when it goes on, it learns
// of both owners at once, and asks about the first before it sees the second. What
// the first one's process is comes too late to count: the set registers in the add
// order, which the new watcher's host keeps.
TEST_F(WatcherTest, FormerWatchersPlacementIsNotTheNewOnes)
{
    Start({"--blank"}, &program_);
    ASSERT_TRUE(WaitForWaitingLine()) << Outcome(program_);
    ASSERT_TRUE(WaitFor(5000, [&] { return !NameOwner(&host_, kProgramName).empty(); }));
    ASSERT_EQ(0, kill(program_.pid, SIGSTOP));
    pid_t shell = StartShellNamedWatcher(bus_.address);
    ASSERT_GT(shell, 0);
    struct KillShell {
        pid_t pid;
        ~KillShell()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } killShell{shell};
    ASSERT_TRUE(WaitFor(5000, [&] { return !NameOwner(&host_, kWatcherName).empty(); }))
        << "the shell's watcher did not take the name";
    std::string error;
    ASSERT_TRUE(TakeOverWatcher(&host_, &error)) << error;
    ASSERT_EQ(0, kill(program_.pid, SIGCONT));
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(0, 4, &items)) << Outcome(program_);
    ExpectItemSet(items, true, Today(), program_.pid);
    PumpFor(&host_, 300);
    EXPECT_EQ(4u, host_.calls.size()) << JoinNames(CalledSince(host_, 0));
}

// A panel's host that registers (again) while an item waits to be tried again after a
// refusal: the wait goes on as it was, and the item is tried again when it ends.
TEST_F(WatcherTest, HostAnnouncedDuringARetryWaitKeepsTheRetry)
{
    StartWatcherOrFail();
    host_.refuse = [](size_t index) { return index == 0; };
    Start(std::vector<std::string>{}, &program_);
    ASSERT_TRUE(WaitFor(10000, [&] { return host_.calls.size() == 1; })) << Outcome(program_);
    PumpFor(&host_, 300);
    AnnounceHost(&host_);
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(0, 3, &items)) << Outcome(program_);
    ExpectItemSet(items, false, Today(), program_.pid);
    ASSERT_EQ(4u, host_.calls.size()) << JoinNames(CalledSince(host_, 0));
    EXPECT_EQ(host_.calls[0].service, host_.calls[1].service) << "not the refused item again";
    EXPECT_GE(host_.calls[1].atUsec - host_.calls[0].atUsec, 900 * 1000)
        << "tried again before the retry's wait was over";
}

// A watcher that ends while it still owes an answer: the next watcher gets the whole
// set from the start, in order, once each.
TEST_F(WatcherTest, WatcherGoneBeforeItAnsweredGetsTheWholeSetFromTheNextOne)
{
    StartWatcherOrFail();
    host_.replyDelayMs = 2000;
    Start({"--blank"}, &program_);
    ASSERT_TRUE(WaitFor(10000, [&] { return host_.calls.size() == 1; })) << Outcome(program_);
    StopWatcher(&host_);   // the held answer goes with it
    host_.replyDelayMs = 0;
    ASSERT_TRUE(WaitForWaitingLine()) << Outcome(program_);
    size_t mark = host_.calls.size();
    StartWatcherOrFail();
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(mark, 4, &items)) << Outcome(program_);
    ExpectItemSet(items, true, Today(), program_.pid);
    EXPECT_EQ(host_.calls[0].service, items[0].service);
    PumpFor(&host_, 1500);
    EXPECT_EQ(mark + 4, host_.calls.size()) << JoinNames(CalledSince(host_, mark));
}

// A watcher that refuses some registrations: the refused item is tried again after
// 1 s, 2 s, 4 s..., and the items after it wait, so the order holds. The waits are
// checked from below only; above, the deadline of the whole wait is generous.
struct Refusal {
    const char *name;
    bool spacer;
    std::vector<size_t> refusedCalls;      // indices of the calls the watcher refuses
    std::vector<int> expectedRoles;        // the role of every call, in order
    // The error of a refusal: any error is one, whatever its name.
    const char *error = "org.freedesktop.DBus.Error.Failed";
};

void PrintTo(const Refusal &c, std::ostream *os)
{
    *os << c.name;
}

class RefusalTest : public WatcherTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, RefusedItemIsRetriedWithBackoffAndTheOrderKept)
{
    const Refusal &c = GetParam();
    StartWatcherOrFail();
    host_.refuseError = c.error;
    std::vector<size_t> refused = c.refusedCalls;
    host_.refuse = [refused](size_t index) {
        return std::find(refused.begin(), refused.end(), index) != refused.end();
    };
    Start(c.spacer ? std::vector<std::string>{"--blank"} : std::vector<std::string>{}, &program_);
    size_t count = c.spacer ? 4 : 3;
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(0, count, &items, 30000)) << Outcome(program_);
    ExpectItemSet(items, c.spacer, Today(), program_.pid);

    ASSERT_EQ(c.expectedRoles.size(), host_.calls.size()) << JoinNames(CalledSince(host_, 0));
    // The service of each role, from the accepted set.
    int firstRole = c.spacer ? 0 : 1;
    int64_t expectedWaitMs = 0;
    for (size_t i = 0; i < host_.calls.size(); i++) {
        const RegisterCall &call = host_.calls[i];
        int role = c.expectedRoles[i];
        SCOPED_TRACE("call " + std::to_string(i) + " (" + call.service + ")");
        EXPECT_EQ(items[size_t(role - firstRole)].service, call.service)
            << "expected the " << kRoles[role].role << " item here";
        if (i > 0 && host_.calls[i - 1].refused) {
            // 1 s after the first refusal, twice as long after each further one.
            expectedWaitMs = expectedWaitMs == 0 ? 1000 : expectedWaitMs * 2;
            int64_t waited = (call.atUsec - host_.calls[i - 1].atUsec) / 1000;
            EXPECT_GE(waited, expectedWaitMs - 100)
                << "tried again " << waited << " ms after a refusal";
        } else if (i > 0) {
            expectedWaitMs = 0;
        }
    }
    for (const std::string &line : SplitLines(Stderr(program_)))
        EXPECT_EQ(0u, line.find("morvaine: ")) << line;
    EXPECT_FALSE(ChildHasExited(&program_)) << Outcome(program_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        Refusal{"WeekdayTwice", false, {0, 1}, {1, 1, 1, 2, 3}},
        Refusal{"MonthOnce", false, {1}, {1, 2, 2, 3}},
        Refusal{"DayThreeTimes", false, {2, 3, 4}, {1, 2, 3, 3, 3, 3}},
        Refusal{"SpacerOnceThenMonthOnce", true, {0, 3}, {0, 0, 1, 2, 2, 3}},
        Refusal{"MonthTwiceWithAWatchersOwnError", false, {1, 2}, {1, 2, 2, 2, 3},
                "org.kde.StatusNotifierWatcher.Error.NotReady"},
        Refusal{"WeekdayOnceAccessDenied", false, {0}, {1, 1, 2, 3},
                "org.freedesktop.DBus.Error.AccessDenied"}),
    [](const ::testing::TestParamInfo<Refusal> &info) { return info.param.name; });

} // namespace

namespace {

// Watchers list the items they took in different forms: a bus name, ":1.N/path"
// (Plasma's, xfce4-panel's) or ":1.N@/path" (GNOME's). A host that reads any of them
// finds the whole set, in order, and can read and click every item through it.
class ListFormTest : public WatcherTest, public ::testing::WithParamInterface<ListFormCase> {};

TEST_P(ListFormTest, AHostFindsTheWholeSetThroughTheWatchersList)
{
    const ListFormCase &c = GetParam();
    StartWatcherOrFail();
    host_.listForm = c.form;
    Start({"--blank"}, &program_);
    ASSERT_EQ(4u, WaitForAccepted(0, 4, 15000).size()) << Outcome(program_);
    for (const RegisterCall &call : host_.calls) {
        EXPECT_EQ(kItemPath, call.argument) << "not registered by its object path";
        EXPECT_EQ(call.sender, call.service);
    }

    BusValue list;
    std::string error;
    ASSERT_TRUE(GetProperty(&host_, kWatcherName, kWatcherPath, kWatcherName,
                            "RegisteredStatusNotifierItems", &list, &error))
        << error;
    ASSERT_EQ(4u, list.texts.size()) << JoinNames(list.texts);
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(host_.calls[i].sender + c.shape, list.texts[i]);
    std::vector<ShownItem> items;
    ASSERT_TRUE(ReadListedItems(&host_, list.texts, &items, &error)) << error;
    int quote = ExpectItemSet(items, true, Today(), program_.pid);

    size_t mark = host_.itemSignals.size();
    sd_bus_message *m = NewCall(&host_, items[3].service, items[3].path, kItemInterface, "Activate");
    sd_bus_message_append(m, "ii", 1, 1);
    CallResult click = Call(&host_, m);
    ASSERT_TRUE(click.ok()) << click.Describe();
    ASSERT_TRUE(WaitFor(5000, [&] {
        return SignalsSince(host_, items[1].owner, "NewToolTip", mark) > 0;
    })) << "no new tip after a click on the day";
    ASSERT_TRUE(ReadListedItems(&host_, list.texts, &items, &error)) << error;
    EXPECT_NE(quote, QuoteOfItems(items));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ListFormTest, ::testing::ValuesIn(kListForms),
    [](const ::testing::TestParamInfo<ListFormCase> &info) { return info.param.name; });

// GNOME Shell's watcher puts each item to the left of those it shows, once it has read
// the item, and is known by its process's name. The test's own process takes that
// name while the case runs (the program reads /proc/PID/comm of the watcher's owner),
// and our watcher reads each item from its own connection as the shell does: by
// GetAll, or by Get of a property, after a read of the item's menu or with the host's
// own connection reading every item at once (neither of which is the read the shell
// draws from). Something may also happen while the first item waits for a watcher
// that never reads it.
enum FirstWaitEvent {
    kNothing,
    kHostAnnounced,   // StatusNotifierHostRegistered, though the host was there all along
    kTakenOver,       // a new watcher takes the name
    kRegrouped        // "Regroup" in the first item's menu
};

struct NewestFirst {
    const char *name;
    bool spacer;
    int readAfterMs;       // the watcher reads each item this late; -1: never
    bool restart;          // then a new watcher takes the name over, and reads alike
    bool readWithGet = false;
    int menuReadAfterMs = -1;      // the watcher reads the menu this much before; -1: not
    bool hostReadsAtOnce = false;
    FirstWaitEvent inFirstWait = kNothing;   // 500 ms into the first item's wait
};

void PrintTo(const NewestFirst &c, std::ostream *os)
{
    *os << c.name;
}

class NewestFirstHostTest : public WatcherTest, public ::testing::WithParamInterface<NewestFirst> {
protected:
    void SetUp() override
    {
        WatcherTest::SetUp();
        shellName_.reset(new ScopedProcessName("gnome-shell"));
        ASSERT_TRUE(shellName_->ok());
    }
    void TearDown() override
    {
        shellName_.reset();
        WatcherTest::TearDown();
    }

    // The registrations since call `mark`, each by its role: day, month, weekday (and
    // the spacer), and each only once the watcher had read the one before (and soon
    // after that) or, for a watcher that never reads, after the longest wait for that.
    void ExpectNewestFirst(size_t mark, size_t readMark)
    {
        const NewestFirst &c = GetParam();
        size_t count = c.spacer ? 4 : 3;
        std::vector<ShownItem> items;
        ASSERT_TRUE(WaitForSet(mark, count, &items, 20000)) << Outcome(program_);
        std::vector<std::string> ids;
        for (size_t i = 0; i < count; i++)
            ids.push_back(kRoles[3 - i].id);
        std::vector<std::string> got;
        for (const ShownItem &item : items)
            got.push_back(PropText(item, "Id"));
        EXPECT_EQ(ids, got) << "not registered day first, spacer last";
        // In the add order, the set is the one every host gets.
        std::reverse(items.begin(), items.end());
        ExpectItemSet(items, c.spacer, Today(), program_.pid);
        // The watcher's reads of the items' properties (not of their menus), in order.
        auto itemReads = [&] {
            std::vector<const WatcherRead *> reads;
            for (size_t k = readMark; k < host_.watcherReads.size(); k++)
                if (host_.watcherReads[k].path == kItemPath)
                    reads.push_back(&host_.watcherReads[k]);
            return reads;
        };
        if (c.readAfterMs >= 0) {
            EXPECT_TRUE(WaitFor(5000, [&] {
                std::vector<const WatcherRead *> reads = itemReads();
                return reads.size() >= count && reads[count - 1]->answeredUsec != 0;
            })) << "the watcher did not read every item";
        }
        std::vector<const WatcherRead *> reads = itemReads();

        for (size_t i = 1; i < count; i++) {
            const RegisterCall &call = host_.calls[mark + i], &before = host_.calls[mark + i - 1];
            SCOPED_TRACE("registration " + std::to_string(i) + " of " + call.service);
            EXPECT_EQ(0, call.repliesOutstanding);
            if (c.readAfterMs >= 0) {
                ASSERT_LT(i - 1, reads.size());
                const WatcherRead &read = *reads[i - 1];
                EXPECT_EQ(before.service, read.service);
                EXPECT_GT(read.sentUsec, 0);
                EXPECT_GE(call.atUsec, read.sentUsec)
                    << "registered before the watcher read the item before it";
                EXPECT_TRUE(read.ok);
                // The wait for a read is bounded at 2 s; a read ends it at once.
                EXPECT_LT(call.atUsec - read.sentUsec, 1000 * 1000)
                    << "waited out the bound though the watcher had read the one before";
            } else {
                // Checked from below only: the wait is there, and ends.
                EXPECT_GE(call.atUsec - before.atUsec, 1900 * 1000)
                    << "registered without waiting for a read of the one before";
            }
        }
        PumpFor(&host_, 300);
        EXPECT_EQ(mark + count, host_.calls.size()) << JoinNames(CalledSince(host_, mark));
    }

    std::unique_ptr<ScopedProcessName> shellName_;
};

TEST_P(NewestFirstHostTest, RegistersDayFirstEachAfterTheHostReadTheOneBefore)
{
    const NewestFirst &c = GetParam();
    StartWatcherOrFail();
    host_.watcherReadsAfterMs = c.readAfterMs;
    host_.watcherReadsWithGet = c.readWithGet;
    host_.watcherReadsMenuAfterMs = c.menuReadAfterMs;
    host_.watcherReadsMenuFirst = true;
    host_.hostReadsAtOnce = c.hostReadsAtOnce;
    Start(c.spacer ? std::vector<std::string>{"--blank"} : std::vector<std::string>{}, &program_);
    size_t mark = 0, readMark = 0;
    std::string error;
    if (c.inFirstWait != kNothing) {
        ASSERT_TRUE(WaitFor(10000, [&] { return host_.calls.size() == 1; })) << Outcome(program_);
        PumpFor(&host_, 500);
        ASSERT_EQ(1u, host_.calls.size()) << "the next item came without the wait";
        switch (c.inFirstWait) {
        case kNothing:
            break;
        case kHostAnnounced:
            AnnounceHost(&host_);
            break;
        case kTakenOver:
            mark = host_.calls.size();
            ASSERT_TRUE(ReplaceWatcher(&host_, &error)) << error;
            break;
        case kRegrouped: {
            mark = host_.calls.size();
            sd_bus_message *m =
                NewCall(&host_, host_.calls[0].service, kMenuPath, kMenuInterface, "Event");
            sd_bus_message_append(m, "isvu", 3, "clicked", "i", 0, 0u);
            CallResult click = Call(&host_, m);
            ASSERT_TRUE(click.ok()) << click.Describe();
            break;
        }
        }
    }
    ExpectNewestFirst(mark, readMark);
    if (HasFatalFailure() || !c.restart)
        return;
    mark = host_.calls.size();
    readMark = host_.watcherReads.size();
    ASSERT_TRUE(ReplaceWatcher(&host_, &error)) << error;
    ExpectNewestFirst(mark, readMark);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewestFirstHostTest,
    ::testing::Values(
        NewestFirst{"ReadsLate", true, 400, false},
        NewestFirst{"ReadsAtOnceWithoutSpacer", false, 0, false},
        NewestFirst{"ReadsLateThenTakenOver", true, 300, true},
        NewestFirst{"NeverReads", true, -1, false},
        NewestFirst{"ReadsWithGet", true, 300, false, true},
        NewestFirst{"ReadsTheMenuFirst", true, 600, false, false, 600},
        NewestFirst{"HostsConnectionReadsAtOnce", true, 600, false, false, -1, true},
        NewestFirst{"NeverReadsHostAnnouncedInTheFirstWait", false, -1, false, false, -1, false,
                    kHostAnnounced},
        NewestFirst{"NeverReadsTakenOverInTheFirstWait", false, -1, false, false, -1, false,
                    kTakenOver},
        NewestFirst{"NeverReadsRegroupedInTheFirstWait", true, -1, false, false, -1, false,
                    kRegrouped}),
    [](const ::testing::TestParamInfo<NewestFirst> &info) { return info.param.name; });

// xfce4-panel's systray, known by its process, puts each new item first too, and
// saves its list of items between its reads of an item's properties and of its menu:
// the next item registers only once the menu of the one before has been read (or the
// longest wait ran out), not on the properties' read alone.
TEST_F(WatcherTest, OnXfcesSystrayEachRegistersAfterTheMenuReadOfTheOneBefore)
{
    std::vector<ShownItem> items;
    {
        ScopedProcessName panel("xfce4-panel");
        ASSERT_TRUE(panel.ok());
        host_.watcherReadsAfterMs = 0;
        host_.watcherReadsMenuAfterMs = 300;
        StartWatcherOrFail();
        Start({"--blank"}, &program_);
        ASSERT_TRUE(WaitForSet(0, 4, &items, 20000)) << Outcome(program_);
    }
    std::vector<std::string> got;
    for (const ShownItem &item : items)
        got.push_back(PropText(item, "Id"));
    EXPECT_EQ((std::vector<std::string>{kRoles[3].id, kRoles[2].id, kRoles[1].id, kRoles[0].id}), got)
        << "not registered day first, spacer last";
    for (size_t i = 1; i < 4; i++) {
        const RegisterCall &call = host_.calls[i], &before = host_.calls[i - 1];
        auto menuRead = std::find_if(host_.watcherReads.begin(), host_.watcherReads.end(),
                                     [&](const WatcherRead &r) {
                                         return r.service == before.service && r.path == kMenuPath;
                                     });
        ASSERT_NE(host_.watcherReads.end(), menuRead) << "no menu read of " << before.service;
        EXPECT_GT(menuRead->sentUsec, 0);
        EXPECT_GE(call.atUsec, menuRead->sentUsec)
            << "registration " << i << " came before the systray read the menu of the one before";
        // ... and because of that read, well before the longest wait (2 s) ran out.
        EXPECT_LT(call.atUsec - menuRead->sentUsec, 1000 * 1000)
            << "registration " << i << " waited past the menu read of the one before";
    }
    PumpFor(&host_, 300);
    EXPECT_EQ(4u, host_.calls.size()) << JoinNames(CalledSince(host_, 0));
}

} // namespace

namespace {

// A new watcher (a panel restart) during each thing the set waits for: the new
// watcher knows nothing of that wait, and gets the set, once, in order, at its own
// host's pace: at once after its answers (not after what was left of the old wait),
// and on GNOME each item after the shell's read of the one before (the old watcher's
// read waits that ran out count for nothing with the new one).
enum WaitAtChange {
    kMenuToClose,      // a Regroup clicked in a menu the host never closed
    kReadWaitsRanOut,  // GNOME's shell never read the items, each wait ran out
    kOldSetToGo,       // a Regroup's old set, which the watcher never says went
    kHostToCome,       // a watcher with no host yet
    kRefusals,         // a watcher refusing every item
    kHostSignals       // Budgie's host registering (the set would register anew)
};

struct WatcherChange {
    const char *name;
    WaitAtChange wait;
    const char *process;   // the watcher's process name, "" for the test's own
};

void PrintTo(const WatcherChange &c, std::ostream *os)
{
    *os << c.name;
}

class WatcherChangeTest : public ProgramTest, public ::testing::WithParamInterface<WatcherChange> {
protected:
    void TearDown() override
    {
        hostName_.reset();
        ProgramTest::TearDown();
    }
    std::unique_ptr<ScopedProcessName> hostName_;
};

CallResult ClickMenu(SniHost *host, const std::string &service, int id, const char *event)
{
    sd_bus_message *m = NewCall(host, service, kMenuPath, kMenuInterface, "Event");
    if (m)
        sd_bus_message_append(m, "isvu", id, event, "i", 0, 0u);
    return Call(host, m);
}

TEST_P(WatcherChangeTest, TheNewWatcherGetsTheSetOnceInOrderAtItsOwnPace)
{
    const WatcherChange &c = GetParam();
    const int kRegroup = 3;
    bool gnome = strcmp(c.process, "gnome-shell") == 0;
    bool newestFirst = gnome || strcmp(c.process, "budgie-daemon") == 0;
    if (c.process[0] != '\0') {
        hostName_.reset(new ScopedProcessName(c.process));
        ASSERT_TRUE(hostName_->ok());
    }
    if (strcmp(c.process, "budgie-daemon") == 0) {
        host_.watcherReadsAfterMs = 0;
        host_.watcherReadsMenuAfterMs = 0;
    }
    std::vector<ShownItem> old;
    switch (c.wait) {
    case kMenuToClose: {
        StartWithItems({"--blank"}, true, &old);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(ClickMenu(&host_, old[1].service, 0, "opened").ok());
        ASSERT_TRUE(ClickMenu(&host_, old[1].service, kRegroup, "clicked").ok());
        PumpFor(&host_, 100);
        break;
    }
    case kReadWaitsRanOut:
        StartWatcherOrFail();
        Start({"--blank"}, &program_);
        ASSERT_TRUE(WaitFor(15000, [&] { return AcceptedSince(host_, 0).size() == 4; })) << Outcome(program_);
        PumpFor(&host_, 2500);   // the last one's wait runs out too
        break;
    case kOldSetToGo:
        host_.unregisterAfterMs = -1;
        StartWithItems({"--blank"}, true, &old);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(ClickMenu(&host_, old[1].service, kRegroup, "clicked").ok());
        PumpFor(&host_, 200);
        break;
    case kHostToCome:
        host_.hostRegistered = false;
        StartWatcherOrFail();
        Start({"--blank"}, &program_);
        ASSERT_TRUE(WaitFor(5000, [&] { return !NameOwner(&host_, kProgramName).empty(); }));
        PumpFor(&host_, 500);
        ASSERT_EQ(0u, host_.calls.size());
        break;
    case kRefusals:
        host_.refuse = [](size_t) { return true; };
        StartWatcherOrFail();
        Start({"--blank"}, &program_);
        ASSERT_TRUE(WaitFor(10000, [&] { return host_.calls.size() >= 2; })) << Outcome(program_);
        PumpFor(&host_, 200);
        break;
    case kHostSignals:
        StartWithItems({"--blank"}, true, &old);
        if (HasFatalFailure())
            return;
        AnnounceHost(&host_);
        PumpFor(&host_, 100);
        break;
    }
    // The new watcher has its host, takes every item, and on GNOME reads each one.
    host_.refuse = nullptr;
    host_.hostRegistered = true;
    host_.unregisterAfterMs = 0;
    if (gnome)
        host_.watcherReadsAfterMs = 300;
    size_t mark = host_.calls.size();
    int64_t changedUsec = MonotonicUsec();
    std::string error;
    ASSERT_TRUE(ReplaceWatcher(&host_, &error)) << error;
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(mark, 4, &items, 10000)) << JoinNames(CalledSince(host_, mark)) << "; " << Outcome(program_);
    EXPECT_LE((host_.calls[mark].atUsec - changedUsec) / 1000, 1000)
        << "the first item came long after the new watcher";
    std::vector<std::string> ids;
    for (const ShownItem &item : items)
        ids.push_back(PropText(item, "Id"));
    std::vector<std::string> expected = {kRoles[0].id, kRoles[1].id, kRoles[2].id, kRoles[3].id};
    if (newestFirst)
        std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(expected, ids);
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(host_.watcherGeneration, host_.calls[mark + i].watcherGeneration);
    if (gnome) {
        for (size_t i = mark + 1; i < mark + 4; i++) {
            const RegisterCall &call = host_.calls[i], &before = host_.calls[i - 1];
            auto read = std::find_if(host_.watcherReads.begin(), host_.watcherReads.end(), [&](const WatcherRead &r) {
                return r.service == before.service && r.sentUsec >= before.atUsec;
            });
            ASSERT_NE(host_.watcherReads.end(), read) << "the new shell never read " << before.service;
            EXPECT_GE(call.atUsec, read->sentUsec)
                << "registration " << i - mark << " came before the new shell read the one before";
        }
    }
    PumpFor(&host_, 2500);
    EXPECT_EQ(mark + 4, host_.calls.size()) << JoinNames(CalledSince(host_, mark));
    EXPECT_EQ(4u, host_.registered.size()) << JoinNames(host_.registered);
    EXPECT_FALSE(ChildHasExited(&program_)) << Outcome(program_);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WatcherChangeTest,
    ::testing::Values(WatcherChange{"MenuToClose", kMenuToClose, ""},
                      WatcherChange{"GnomeReadWaitsRanOut", kReadWaitsRanOut, "gnome-shell"},
                      WatcherChange{"OldSetToGo", kOldSetToGo, ""},
                      WatcherChange{"HostToCome", kHostToCome, ""},
                      WatcherChange{"Refusals", kRefusals, ""},
                      WatcherChange{"BudgieHostSignals", kHostSignals, "budgie-daemon"}),
    [](const ::testing::TestParamInfo<WatcherChange> &info) { return info.param.name; });

} // namespace
