// A host that registers with the watcher while the items are (being) registered: a
// panel that has just started (or restarted) and read the watcher's list. Budgie's
// panel lays out such a list in its daemon's order, so on Budgie the set registers
// anew, the old items gone first, each new one arriving in turn (newest first: day,
// month, weekday, spacer) with the pictures and quotation it had; once for a burst of
// signals, a bounded number of times for a watcher that never stops signalling. Every
// other host keeps the items as they are.
#include "linux_fixture.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

const char kBudgie[] = "budgie-daemon";

// The Ids in the order the items registered with a newest-first host, so that they
// read spacer, weekday, month, day from left to right.
const std::vector<std::string> kNewestFirstIds = {kRoles[3].id, kRoles[2].id, kRoles[1].id, kRoles[0].id};

std::vector<std::string> IdsOf(const std::vector<ShownItem> &items)
{
    std::vector<std::string> ids;
    for (const ShownItem &item : items)
        ids.push_back(PropText(item, "Id"));
    return ids;
}

class NewHostTest : public ProgramTest {
protected:
    void TearDown() override
    {
        hostName_.reset();
        ProgramTest::TearDown();
    }
    // The test's process, and so our watcher, bears the host's process name. On
    // Budgie the watcher reads each item and its menu at once (the panel does there,
    // and a read from any connection counts).
    void NameHost(const char *process)
    {
        if (process[0] != '\0') {
            hostName_.reset(new ScopedProcessName(process));
            ASSERT_TRUE(hostName_->ok());
        }
        if (strcmp(process, kBudgie) == 0) {
            host_.watcherReadsAfterMs = 0;
            host_.watcherReadsMenuAfterMs = 0;
        }
    }
    // The whole set, started into our watcher on Budgie: its quotation.
    int StartOnBudgie(std::vector<ShownItem> *items)
    {
        NameHost(kBudgie);
        StartWithItems({"--blank"}, true, items);
        return QuoteOfItems(SortedById(*items));
    }
    static std::vector<ShownItem> SortedById(std::vector<ShownItem> items)
    {
        std::sort(items.begin(), items.end(), [](const ShownItem &a, const ShownItem &b) {
            return PropText(a, "Id") < PropText(b, "Id");
        });
        return items;
    }
    // Every item of `old` had gone from the watcher before registration `mark`.
    void ExpectGoneBefore(size_t mark, const std::vector<ShownItem> &old)
    {
        ASSERT_GT(host_.calls.size(), mark);
        for (const ShownItem &item : old) {
            auto gone = std::find_if(host_.forgotten.begin(), host_.forgotten.end(),
                                     [&](const std::pair<std::string, int64_t> &f) { return f.first == item.service; });
            ASSERT_NE(host_.forgotten.end(), gone) << item.service << " never left the watcher";
            EXPECT_LE(gone->second, host_.calls[mark].atUsec)
                << "a new item registered while " << item.service << " was still listed";
        }
    }
    // The set registered from call mark on: four new items that came day, month,
    // weekday, spacer (Budgie's panel puts each new one first), each known to the
    // watcher, after every item of `old` had gone from it, with today's pictures at
    // every size and the quotation `quote`.
    void ExpectRegisteredAnew(size_t mark, const std::vector<ShownItem> &old, int quote)
    {
        std::vector<ShownItem> items;
        ASSERT_TRUE(WaitForSet(mark, 4, &items)) << Outcome(program_);
        EXPECT_EQ(kNewestFirstIds, IdsOf(items));
        ExpectGoneBefore(mark, old);
        if (HasFatalFailure())
            return;
        for (const ShownItem &item : old)
            for (const ShownItem &now : items)
                EXPECT_NE(item.service, now.service) << "an old item counted as a new one";
        std::vector<ShownItem> sorted = SortedById(items);
        EXPECT_EQ(quote, ExpectItemSet(sorted, true, Today(), program_.pid, &kScaleOneAndTwoSizes))
            << "the host's coming took the quotation on";
        EXPECT_EQ(4u, host_.registered.size()) << JoinNames(host_.registered);
    }

    std::unique_ptr<ScopedProcessName> hostName_;
};

// The panel restarted under its watcher: the set comes again, in order, as it was.
TEST_F(NewHostTest, OnBudgieTheSetRegistersAnewInOrderWithItsQuotation)
{
    // A watcher that says a vanished item is gone only a while later: the new set
    // waits for that.
    host_.unregisterAfterMs = 300;
    std::vector<ShownItem> old;
    int quote = StartOnBudgie(&old);
    if (HasFatalFailure())
        return;
    ASSERT_NE(0, quote);
    size_t mark = host_.calls.size();
    AnnounceHost(&host_);
    ExpectRegisteredAnew(mark, old, quote);
    PumpFor(&host_, 1000);
    EXPECT_EQ(mark + 4, host_.calls.size()) << JoinNames(CalledSince(host_, mark));
}

// budgie-daemon says StatusNotifierHostRegistered once for every host that ever
// registered with it, one signal after the other: one registration anew for them all,
// once they have stopped (each closer to the one before than the quiet that ends
// them), not before and not long after. A set replaced amid them (Regroup, the spacer
// entry) waits for them all the same: the series is the watcher's, and a set
// registered while the daemon still signals is laid out in the daemon's order. That
// new set registers once, after the signals, in order, the old one gone first.
const int kRegroupEntry = 3, kBlankEntry = 2;

struct Burst {
    const char *name;
    int apartMs;      // between two signals of the five
    int amidEntry;    // the menu entry clicked after the second signal; 0: none
};

void PrintTo(const Burst &c, std::ostream *os)
{
    *os << c.name;
}

class BurstTest : public NewHostTest, public ::testing::WithParamInterface<Burst> {};

TEST_P(BurstTest, OnBudgieABurstOfSignalsRegistersTheSetAnewOnce)
{
    const Burst &c = GetParam();
    std::vector<ShownItem> old;
    int quote = StartOnBudgie(&old);
    if (HasFatalFailure())
        return;
    size_t mark = host_.calls.size();
    int64_t firstUsec = MonotonicUsec(), lastUsec = 0;
    for (int i = 0; i < 5; i++) {
        lastUsec = MonotonicUsec();
        AnnounceHost(&host_);
        if (i == 1 && c.amidEntry != 0) {
            CallResult click = MenuEvent(&host_, old[1].service, c.amidEntry, "clicked");
            ASSERT_TRUE(click.ok()) << click.Describe();
        }
        PumpFor(&host_, c.apartMs);
    }
    if (c.amidEntry == 0) {
        ExpectRegisteredAnew(mark, old, quote);
    } else {
        // A new set: a new quotation, the spacer as the entry leaves it, the rest as
        // any set registered anew on Budgie.
        size_t count = c.amidEntry == kBlankEntry ? 3 : 4;
        std::vector<ShownItem> items;
        ASSERT_TRUE(WaitForSet(mark, count, &items)) << Outcome(program_);
        std::vector<std::string> ids(kNewestFirstIds.begin(), kNewestFirstIds.begin() + count);
        EXPECT_EQ(ids, IdsOf(items));
        ExpectGoneBefore(mark, old);
        if (HasFatalFailure())
            return;
        int newQuote = ExpectItemSet(SortedById(items), count == 4, Today(), program_.pid, &kScaleOneAndTwoSizes);
        EXPECT_NE(0, newQuote);
        EXPECT_NE(quote, newQuote) << "the old set came again, not the new one";
    }
    PumpFor(&host_, 2000);
    size_t count = c.amidEntry == kBlankEntry ? 3 : 4;
    EXPECT_EQ(mark + count, host_.calls.size()) << "not one set: " << JoinNames(CalledSince(host_, mark));
    EXPECT_EQ(count, host_.registered.size()) << JoinNames(host_.registered);
    ASSERT_GT(host_.calls.size(), mark);
    int64_t afterMs = (host_.calls[mark].atUsec - lastUsec) / 1000;
    EXPECT_GE(afterMs, 250) << "registered anew before the signals had stopped";
    EXPECT_LE(afterMs, 1300) << "registered anew long after the signals had stopped";
    // The longest the signals hold a set is 1.5 s from the first; the rest is room
    // for a loaded machine.
    EXPECT_LE((host_.calls[mark].atUsec - firstUsec) / 1000, 2500) << "held past the longest wait for quiet";
}

INSTANTIATE_TEST_SUITE_P(Apart, BurstTest,
                         ::testing::Values(Burst{"Ms60", 60, 0}, Burst{"Ms200", 200, 0},
                                           Burst{"RegroupAmidMs100", 100, kRegroupEntry},
                                           Burst{"SpacerEntryAmidMs100", 100, kBlankEntry}),
                         [](const ::testing::TestParamInfo<Burst> &info) { return info.param.name; });

// A watcher that never stops signalling: the set registers anew while it goes on (the
// wait for quiet has an end), but only a few times, and ends registered, in order.
TEST_F(NewHostTest, OnBudgieAWatcherThatKeepsSignallingGetsTheSetAFewTimesOnly)
{
    std::vector<ShownItem> old;
    int quote = StartOnBudgie(&old);
    if (HasFatalFailure())
        return;
    size_t mark = host_.calls.size();
    int64_t until = MonotonicUsec() + 9000000;
    while (MonotonicUsec() < until) {
        AnnounceHost(&host_);
        PumpFor(&host_, 100);
    }
    EXPECT_GE(host_.calls.size() - mark, 4u) << "never registered anew while the signals went on";
    // A registration anew under way ends (on a busy machine it may take a while). One
    // that a later one overtook may have stopped short of the whole set: what counts
    // is the set the watcher ends with, and how often it was sent at most.
    WaitFor(10000, [&] { return host_.registered.size() == 4; });
    PumpFor(&host_, 2000);
    size_t calls = host_.calls.size() - mark;
    EXPECT_LE(calls, 12u) << "registered anew " << calls / 4.0 << " times: "
                          << JoinNames(CalledSince(host_, mark));
    std::vector<ShownItem> items;
    std::string error;
    ASSERT_TRUE(ReadItems(&host_, AcceptedSince(host_, host_.calls.size() - 4), &items, &error)) << error;
    EXPECT_EQ(kNewestFirstIds, IdsOf(items));
    EXPECT_EQ(quote, QuoteOfItems(SortedById(items)));
    EXPECT_EQ(4u, host_.registered.size()) << JoinNames(host_.registered);
}

// The host registers while the items are still registering (the watcher answers each
// slowly): the watcher ends with one set, the one registered after the host came, in
// order, with the quotation the set had.
TEST_F(NewHostTest, OnBudgieAHostInTheMiddleOfTheRegistrationsGetsTheWholeSetInOrder)
{
    NameHost(kBudgie);
    host_.replyDelayMs = 300;
    StartWatcherOrFail();
    size_t start = host_.calls.size();
    Start({"--blank"}, &program_);
    ASSERT_TRUE(WaitFor(5000, [&] { return host_.registered.size() == 1; })) << Outcome(program_);
    std::vector<ShownItem> first;
    std::string error;
    ASSERT_TRUE(ReadItems(&host_, host_.registered, &first, &error)) << error;
    int quote = 0;
    for (int k = 1; k <= kQuoteCount && quote == 0; k++)
        if (TipTitle(first[0]) == QuoteLine(k, 3))
            quote = k;
    ASSERT_NE(0, quote) << "the day's tip is no quotation's: " << TipTitle(first[0]);
    AnnounceHost(&host_);
    size_t mark = host_.calls.size();
    ASSERT_TRUE(WaitFor(10000, [&] {
        return host_.registered.size() == 4 && host_.calls.size() > mark &&
               host_.calls.back().service != first[0].service;
    })) << JoinNames(CalledSince(host_, start));
    PumpFor(&host_, 1500);
    std::vector<ShownItem> items;
    ASSERT_TRUE(ReadItems(&host_, host_.registered, &items, &error)) << error;
    // The watcher lists in registration order.
    EXPECT_EQ(kNewestFirstIds, IdsOf(items));
    EXPECT_EQ(quote, QuoteOfItems(SortedById(items)));
    EXPECT_TRUE(std::none_of(items.begin(), items.end(),
                             [&](const ShownItem &i) { return i.service == first[0].service; }))
        << "the item registered before the host came was kept";
}

// The program started before the panel's host, which comes within the wait for it:
// the items register once, after it, in order; none twice.
TEST_F(NewHostTest, OnBudgieAHostThatComesWhileTheItemsWaitGetsThemOnce)
{
    NameHost(kBudgie);
    host_.hostRegistered = false;
    StartWatcherOrFail();
    size_t mark = host_.calls.size();
    Start({"--blank"}, &program_);
    ASSERT_TRUE(WaitFor(5000, [&] { return !NameOwner(&host_, kProgramName).empty(); }));
    PumpFor(&host_, 300);
    EXPECT_EQ(mark, host_.calls.size()) << "registered before the host came";
    AnnounceHost(&host_);
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(mark, 4, &items)) << Outcome(program_);
    PumpFor(&host_, 2500);
    EXPECT_EQ(mark + 4, host_.calls.size()) << JoinNames(CalledSince(host_, mark));
    EXPECT_EQ(kRoles[3].id, PropText(items[0], "Id"));
    EXPECT_EQ(kRoles[0].id, PropText(items[3], "Id"));
}

// The program started before the panel's host, which comes after the wait for it, so
// after the items registered: they register anew.
TEST_F(NewHostTest, OnBudgieAHostThatComesAfterTheWaitGetsTheSetAnew)
{
    NameHost(kBudgie);
    host_.hostRegistered = false;
    StartWatcherOrFail();
    size_t start = host_.calls.size();
    Start({"--blank"}, &program_);
    std::vector<ShownItem> old;
    ASSERT_TRUE(WaitForSet(start, 4, &old)) << Outcome(program_);
    int quote = QuoteOfItems(SortedById(old));
    size_t mark = host_.calls.size();
    AnnounceHost(&host_);
    ExpectRegisteredAnew(mark, old, quote);
}

// Budgie's panel, not the daemon that owns the watcher, reads the items: each item
// registers once a connection other than the watcher's has read the menu of the one
// before (the panel's last read of an item), well before the longest wait.
TEST_F(NewHostTest, OnBudgieEachRegistersAfterThePanelReadTheMenuOfTheOneBefore)
{
    ScopedProcessName daemon(kBudgie);
    ASSERT_TRUE(daemon.ok());
    StartWatcherOrFail();
    Start({"--blank"}, &program_);
    // The panel (the test's host connection) reads each item's menu 300 ms after its
    // registration.
    std::map<std::string, int64_t> menuReadAt;
    ASSERT_TRUE(WaitFor(20000, [&] {
        for (const RegisterCall &call : host_.calls) {
            if (call.refused || menuReadAt.count(call.service) || MonotonicUsec() - call.atUsec < 300000)
                continue;
            sd_bus_message *m = NewCall(&host_, call.service, kMenuPath, "org.freedesktop.DBus.Properties", "GetAll");
            if (m)
                sd_bus_message_append(m, "s", kMenuInterface);
            CallAsync(&host_, m);
            menuReadAt[call.service] = MonotonicUsec();
        }
        return AcceptedSince(host_, 0).size() == 4;
    })) << Outcome(program_);
    std::vector<ShownItem> items;
    std::string error;
    ASSERT_TRUE(ReadItems(&host_, AcceptedSince(host_, 0), &items, &error)) << error;
    EXPECT_EQ(kNewestFirstIds, IdsOf(items));
    for (size_t i = 1; i < 4; i++) {
        const RegisterCall &call = host_.calls[i], &before = host_.calls[i - 1];
        ASSERT_EQ(1u, menuReadAt.count(before.service));
        int64_t readAt = menuReadAt[before.service];
        EXPECT_GE(call.atUsec, readAt) << "registration " << i << " came before the panel read the one before";
        EXPECT_LT(call.atUsec - readAt, 1000 * 1000) << "registration " << i << " waited past that read";
    }
}

// On GNOME the shell's own reads pace the items: another connection's read of an item
// and its menu (here the test's host), as soon as it registers or once the shell has
// read it, changes nothing: the next item comes once the shell has read the one
// before, not before and not the whole longest wait after.
struct OtherReader {
    const char *name;
    bool afterTheShell;   // the other connection reads each item once the shell has
};

void PrintTo(const OtherReader &c, std::ostream *os)
{
    *os << c.name;
}

class OtherReaderTest : public NewHostTest, public ::testing::WithParamInterface<OtherReader> {};

TEST_P(OtherReaderTest, OnGnomeTheShellsReadPacesTheItems)
{
    NameHost("gnome-shell");
    host_.watcherReadsAfterMs = 400;
    StartWatcherOrFail();
    Start({"--blank"}, &program_);
    std::map<std::string, bool> read;
    ASSERT_TRUE(WaitFor(20000, [&] {
        for (const RegisterCall &call : host_.calls) {
            if (call.refused || read[call.service])
                continue;
            if (GetParam().afterTheShell &&
                std::none_of(host_.watcherReads.begin(), host_.watcherReads.end(), [&](const WatcherRead &r) {
                    return r.service == call.service && r.answeredUsec != 0;
                }))
                continue;
            for (const char *path : {kItemPath, kMenuPath}) {
                sd_bus_message *m = NewCall(&host_, call.service, path, "org.freedesktop.DBus.Properties", "GetAll");
                if (m)
                    sd_bus_message_append(m, "s", path == kItemPath ? kItemInterface : kMenuInterface);
                CallAsync(&host_, m);
            }
            read[call.service] = true;
        }
        return AcceptedSince(host_, 0).size() == 4;
    })) << Outcome(program_);
    for (size_t i = 1; i < 4; i++) {
        const RegisterCall &call = host_.calls[i], &before = host_.calls[i - 1];
        auto shellRead = std::find_if(host_.watcherReads.begin(), host_.watcherReads.end(),
                                      [&](const WatcherRead &r) { return r.service == before.service; });
        ASSERT_NE(host_.watcherReads.end(), shellRead) << "the shell never read " << before.service;
        ASSERT_GT(shellRead->sentUsec, 0);
        EXPECT_GE(call.atUsec, shellRead->sentUsec)
            << "registration " << i << " came before the shell read the one before";
        EXPECT_LT(call.atUsec - shellRead->sentUsec, 1000 * 1000)
            << "registration " << i << " waited past the shell's read of the one before";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, OtherReaderTest,
    ::testing::Values(OtherReader{"AsSoonAsItRegisters", false}, OtherReader{"AfterTheShell", true}),
    [](const ::testing::TestParamInfo<OtherReader> &info) { return info.param.name; });

// How often Budgie's new hosts get the set registered anew: three times in a row at
// most, then no more until the watcher has kept quiet for half a minute, or a new
// watcher has come; a host that came while no item was registered yet (the set then
// registers only once, after it) takes none of the three.
enum AnewAfter { kSoonAfter, kHalfAMinuteLater, kNewWatcher, kNothing };

struct AnewCount {
    const char *name;
    bool hostBeforeAnyItem;  // the program starts before the host, which comes then
    AnewAfter after;         // what comes after the three registrations anew
    bool expectAnew;         // ... then a host's registration gets the set anew
};

void PrintTo(const AnewCount &c, std::ostream *os)
{
    *os << c.name;
}

class AnewCountTest : public NewHostTest, public ::testing::WithParamInterface<AnewCount> {
protected:
    // One host's registration, then the watcher's calls until it is quiet again:
    // whether it got the set anew (four new items in order), false when it got none.
    bool HostRegisters(const char *what)
    {
        SCOPED_TRACE(what);
        size_t mark = host_.calls.size();
        AnnounceHost(&host_);
        bool came = WaitFor(4000, [&] { return AcceptedSince(host_, mark).size() >= 4 && host_.registered.size() == 4; });
        PumpFor(&host_, 700);
        std::vector<std::string> called = CalledSince(host_, mark);
        if (!came) {
            EXPECT_TRUE(called.empty()) << "part of a set: " << JoinNames(called);
            return false;
        }
        EXPECT_EQ(4u, called.size()) << JoinNames(called);
        std::vector<ShownItem> items;
        std::string error;
        EXPECT_TRUE(ReadItems(&host_, AcceptedSince(host_, mark), &items, &error)) << error;
        EXPECT_EQ(kNewestFirstIds, IdsOf(items));
        return true;
    }
};

TEST_P(AnewCountTest, ThreeInARowThenNoneUntilQuietOrANewWatcher)
{
    const AnewCount &c = GetParam();
    if (c.hostBeforeAnyItem) {
        NameHost(kBudgie);
        host_.hostRegistered = false;
        StartWatcherOrFail();
        Start({"--blank"}, &program_);
        ASSERT_TRUE(WaitFor(5000, [&] { return !NameOwner(&host_, kProgramName).empty(); }));
        PumpFor(&host_, 300);
        ASSERT_EQ(0u, host_.calls.size()) << "registered before the host came";
        size_t signals = host_.owners.size();
        AnnounceHost(&host_);
        std::vector<ShownItem> items;
        ASSERT_TRUE(WaitForSet(0, 4, &items)) << Outcome(program_);
        PumpFor(&host_, 1000);
        EXPECT_EQ(4u, host_.calls.size()) << JoinNames(CalledSince(host_, 0));
        // The items that waited for the host are the ones that register: none left the bus.
        for (size_t i = signals; i < host_.owners.size(); i++)
            EXPECT_FALSE(host_.owners[i].name[0] == ':' && host_.owners[i].newOwner.empty())
                << host_.owners[i].name << " left the bus: the set was made anew for a host that came first";
    } else {
        std::vector<ShownItem> items;
        StartOnBudgie(&items);
        if (HasFatalFailure())
            return;
    }
    for (int i = 1; i <= 3; i++)
        ASSERT_TRUE(HostRegisters(("registration anew " + std::to_string(i)).c_str()))
            << "no registration anew " << i << " of three; " << Outcome(program_);
    switch (c.after) {
    case kSoonAfter:
        PumpFor(&host_, 5000);
        break;
    case kHalfAMinuteLater:
        PumpFor(&host_, 31500);
        break;
    case kNewWatcher: {
        size_t mark = host_.calls.size();
        std::string error;
        ASSERT_TRUE(ReplaceWatcher(&host_, &error)) << error;
        std::vector<ShownItem> items;
        ASSERT_TRUE(WaitForSet(mark, 4, &items)) << Outcome(program_);
        PumpFor(&host_, 1000);
        break;
    }
    case kNothing:
        return;
    }
    EXPECT_EQ(c.expectAnew, HostRegisters("the host after that")) << Outcome(program_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnewCountTest,
    ::testing::Values(AnewCount{"AFourthSoonAfterGetsNone", false, kSoonAfter, false},
                      AnewCount{"AfterHalfAMinuteOfQuietOnceMore", false, kHalfAMinuteLater, true},
                      AnewCount{"WithANewWatcherOnceMore", false, kNewWatcher, true},
                      AnewCount{"AHostBeforeAnyItemTakesNoneOfThree", true, kNothing, false}),
    [](const ::testing::TestParamInfo<AnewCount> &info) { return info.param.name; });

// Every other host: its host's registration leaves the items as they are.
struct OtherHost {
    const char *name;
    const char *process;   // "": the test's own name, a host the program cannot tell
    bool readsItems;       // the watcher reads each item, as GNOME's shell does
};

void PrintTo(const OtherHost &c, std::ostream *os)
{
    *os << c.name;
}

class OtherHostTest : public NewHostTest, public ::testing::WithParamInterface<OtherHost> {};

TEST_P(OtherHostTest, AHostRegisteringLeavesTheItemsAsTheyAre)
{
    const OtherHost &c = GetParam();
    NameHost(c.process);
    if (c.readsItems)
        host_.watcherReadsAfterMs = 0;
    std::vector<ShownItem> items;
    StartWithItems({"--blank"}, true, &items);
    if (HasFatalFailure())
        return;
    size_t mark = host_.calls.size();
    size_t signals = host_.owners.size();
    AnnounceHost(&host_);
    PumpFor(&host_, 2000);
    EXPECT_EQ(mark, host_.calls.size()) << JoinNames(CalledSince(host_, mark));
    for (const ShownItem &item : items)
        EXPECT_FALSE(VanishedSince(host_, item.service, signals)) << item.service << " left";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, OtherHostTest,
    ::testing::Values(OtherHost{"Unknown", "", false}, OtherHost{"GnomeShell", "gnome-shell", true},
                      OtherHost{"Plasma6", "kded6", false}, OtherHost{"Cinnamon", "xapp-sn-watcher", false},
                      OtherHost{"Swaybar", "swaybar", false}),
    [](const ::testing::TestParamInfo<OtherHost> &info) { return info.param.name; });

} // namespace
