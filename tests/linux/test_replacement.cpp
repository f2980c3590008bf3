// Replacing the set ("Regroup", the spacer entry, midnight): the old set is gone from
// the watcher before the new one registers, so a panel never shows both, also when
// the watcher keeps a vanished item a while (GNOME's extension: half a second) or
// never says it forgot it (then the new set waits a second at most). And a menu click
// that replaces the set or ends the program: the host's "closed" for that menu, sent
// after "clicked" (GNOME 48), is answered, not lost with a closed connection.
#include "linux_fixture.h"

#include <algorithm>
#include <memory>

namespace {

const int kRegroupEntry = 3, kBlankEntry = 2, kExitEntry = 5;

// When the watcher forgot the last of these names (0: not all of them).
int64_t AllForgottenAt(const SniHost &host, const std::vector<ShownItem> &items)
{
    int64_t last = 0;
    for (const ShownItem &item : items) {
        auto it = std::find_if(host.forgotten.begin(), host.forgotten.end(),
                               [&](const std::pair<std::string, int64_t> &f) { return f.first == item.service; });
        if (it == host.forgotten.end())
            return 0;
        last = std::max(last, it->second);
    }
    return last;
}

// When the last of these connections went from the bus (0: not all of them).
int64_t AllVanishedAt(const SniHost &host, const std::vector<ShownItem> &items)
{
    int64_t last = 0;
    for (const ShownItem &item : items) {
        auto it = std::find_if(host.owners.begin(), host.owners.end(), [&](const OwnerChange &c) {
            return c.name == item.service && c.newOwner.empty();
        });
        if (it == host.owners.end())
            return 0;
        last = std::max(last, it->atUsec);
    }
    return last;
}

struct Replacement {
    const char *name;
    int entry;               // the menu entry clicked: Regroup or the spacer entry
    int unregisterAfterMs;   // the watcher's delay before it forgets a vanished item; -1: silent
    int64_t leastWaitMs;     // the new set's first registration after the old set vanished: at least
    int64_t mostWaitMs;      // ... and at most
    // The watcher also says, as the old set leaves, that items went whose unique names
    // begin with the old items' (":1.12" for ":1.1"): not the old items, whatever form.
    bool othersUnregister = false;
};

void PrintTo(const Replacement &c, std::ostream *os)
{
    *os << c.name;
}

class ReplacementTest : public ProgramTest, public ::testing::WithParamInterface<Replacement> {};

TEST_P(ReplacementTest, TheNewSetRegistersOnlyOnceTheOldIsGone)
{
    const Replacement &c = GetParam();
    host_.unregisterAfterMs = c.unregisterAfterMs;
    std::vector<ShownItem> old;
    StartWithItems({"--blank"}, true, &old);
    if (HasFatalFailure())
        return;
    host_.mostRegistered = host_.registered.size();
    size_t mark = host_.calls.size();
    CallResult click = MenuEvent(&host_, old[1].service, c.entry, "clicked");
    ASSERT_TRUE(click.ok()) << click.Describe();
    if (c.othersUnregister) {
        ASSERT_TRUE(WaitFor(3000, [&] { return AllVanishedAt(host_, old) != 0; })) << Outcome(program_);
        for (const ShownItem &item : old)
            for (const char *tail : {"7", "0/StatusNotifierItem", "3@/StatusNotifierItem"})
                ASSERT_GE(sd_bus_emit_signal(host_.watcher, kWatcherPath, kWatcherName,
                                             "StatusNotifierItemUnregistered", "s",
                                             (item.service + tail).c_str()), 0);
    }
    size_t count = c.entry == kBlankEntry ? 3 : 4;
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(mark, count, &items)) << Outcome(program_);
    ExpectItemSet(items, count == 4, Today(), program_.pid);

    EXPECT_EQ(4u, host_.mostRegistered) << "the watcher listed the old set beside the new";
    int64_t vanished = AllVanishedAt(host_, old);
    ASSERT_NE(0, vanished) << "the old set did not leave the bus";
    const RegisterCall &firstNew = host_.calls[mark];
    if (c.unregisterAfterMs >= 0) {
        int64_t forgotten = AllForgottenAt(host_, old);
        ASSERT_NE(0, forgotten);
        EXPECT_GE(firstNew.atUsec, forgotten) << "the new set came before the watcher forgot the old";
    }
    int64_t waitedMs = (firstNew.atUsec - vanished) / 1000;
    EXPECT_GE(waitedMs, c.leastWaitMs);
    EXPECT_LE(waitedMs, c.mostWaitMs);
    PumpFor(&host_, 300);
    EXPECT_EQ(mark + count, host_.calls.size()) << JoinNames(CalledSince(host_, mark));
}

INSTANTIATE_TEST_SUITE_P(
    Watchers, ReplacementTest,
    ::testing::Values(Replacement{"RegroupWatcherForgetsAtOnce", kRegroupEntry, 0, 0, 400},
                      Replacement{"RegroupWatcherKeepsVanishedItemsHalfASecond", kRegroupEntry, 500, 450, 1000},
                      Replacement{"SpacerEntryWatcherKeepsVanishedItems", kBlankEntry, 500, 450, 1000},
                      Replacement{"RegroupOtherItemsNamedAlikeGo", kRegroupEntry, 500, 450, 1000, true},
                      // Never told: the new set waits its longest, a second, and no more.
                      Replacement{"RegroupWatcherNeverSaysSo", kRegroupEntry, -1, 900, 1600}),
    [](const ::testing::TestParamInfo<Replacement> &info) { return info.param.name; });

// The menu the host opened ("opened"), a click on an entry that replaces the set or
// ends the program, then the host's "closed" for that menu: answered by the clicked
// item's connection, also when it comes a moment after the click (GNOME's extension
// sends it so). The old set leaves only once the menu closed; a host that never closes
// the menu holds things up for half a second, no less and not much more; a host that
// never said it opened one, not at all.
struct MenuClose {
    const char *name;
    int entry;
    bool opened;        // the host sent "opened" before the click
    int closedAfterMs;  // ... and sends "closed" this long after it; -1: never
    int64_t leastMs;    // from the click to the old set's leaving the bus, at least
    int64_t mostMs;     // ... and at most
};

void PrintTo(const MenuClose &c, std::ostream *os)
{
    *os << c.name;
}

class MenuCloseTest : public ProgramTest, public ::testing::WithParamInterface<MenuClose> {};

TEST_P(MenuCloseTest, TheClosedEventAfterTheClickIsAnswered)
{
    const MenuClose &c = GetParam();
    std::vector<ShownItem> old;
    StartWithItems({"--blank"}, true, &old);
    if (HasFatalFailure())
        return;
    const std::string clicked = old[2].service;
    if (c.opened) {
        CallResult opened = MenuEvent(&host_, clicked, 0, "opened");
        ASSERT_TRUE(opened.ok()) << opened.Describe();
    }
    size_t mark = host_.calls.size();
    int64_t clickUsec = MonotonicUsec();
    CallResult click = MenuEvent(&host_, clicked, c.entry, "clicked");
    ASSERT_TRUE(click.ok()) << click.Describe();
    int64_t closedUsec = 0;
    if (c.closedAfterMs >= 0) {
        PumpFor(&host_, c.closedAfterMs);
        EXPECT_EQ(0, AllVanishedAt(host_, old)) << "the set went before the menu closed";
        closedUsec = MonotonicUsec();
        CallResult closed = MenuEvent(&host_, clicked, 0, "closed");
        EXPECT_TRUE(closed.ok()) << "the menu's \"closed\" " << c.closedAfterMs
                                 << " ms after the click: " << closed.Describe();
    }
    if (c.entry == kExitEntry) {
        ASSERT_TRUE(WaitForExit(&program_, 5000)) << Outcome(program_);
        EXPECT_EQ(0, ExitCode(program_)) << Outcome(program_);
        EXPECT_TRUE(WaitUntilProgramGone(old, 5000));
    } else {
        size_t count = c.entry == kBlankEntry ? 3 : 4;
        std::vector<ShownItem> items;
        ASSERT_TRUE(WaitForSet(mark, count, &items)) << Outcome(program_);
        ExpectItemSet(items, count == 4, Today(), program_.pid);
    }
    int64_t vanished = AllVanishedAt(host_, old);
    ASSERT_NE(0, vanished) << "the old set did not leave the bus";
    EXPECT_GE(vanished, closedUsec) << "the old set left before the menu's \"closed\"";
    EXPECT_GE((vanished - clickUsec) / 1000, c.leastMs) << "the old set left too soon after the click";
    EXPECT_LE((vanished - clickUsec) / 1000, c.mostMs) << "the old set stayed too long after the click";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, MenuCloseTest,
    ::testing::Values(MenuClose{"RegroupThenClosed", kRegroupEntry, true, 0, 0, 400},
                      MenuClose{"SpacerEntryThenClosed", kBlankEntry, true, 0, 0, 400},
                      MenuClose{"ExitThenClosed", kExitEntry, true, 0, 0, 400},
                      MenuClose{"RegroupClosedAMomentLater", kRegroupEntry, true, 300, 300, 800},
                      MenuClose{"ExitClosedAMomentLater", kExitEntry, true, 300, 300, 800},
                      MenuClose{"RegroupMenuNeverClosed", kRegroupEntry, true, -1, 450, 1000},
                      MenuClose{"ExitMenuNeverClosed", kExitEntry, true, -1, 450, 1000},
                      MenuClose{"RegroupNoMenuOpened", kRegroupEntry, false, -1, 0, 300}),
    [](const ::testing::TestParamInfo<MenuClose> &info) { return info.param.name; });

// Something else during the wait for the menu to close: the watcher's refusal of an
// item still registering, or (on Budgie, whose new host gets the set registered anew)
// a host registering, once or again and again for longer than the wait. None ends the
// wait or stretches it, nor brings a set of its own: the clicked item answers
// "closed", the old set leaves after it (or after the half second when none comes),
// and one new set registers, once, in order (with a host that keeps registering, once
// its signals have stopped).
enum DuringMenuWait { kWatcherRefuses, kHostRegisters, kHostKeepsRegistering };

struct MenuWaitEvent {
    const char *name;
    DuringMenuWait what;
    int closedAfterMs;   // -1: the host never closes the menu
    int64_t leastMs, mostMs;  // from the click to the old set's leaving the bus
};

void PrintTo(const MenuWaitEvent &c, std::ostream *os)
{
    *os << c.name;
}

class MenuWaitEventTest : public ProgramTest, public ::testing::WithParamInterface<MenuWaitEvent> {
protected:
    void TearDown() override
    {
        budgie_.reset();
        ProgramTest::TearDown();
    }
    std::unique_ptr<ScopedProcessName> budgie_;
};

TEST_P(MenuWaitEventTest, NeitherEndsNorStretchesTheWaitNorAddsASet)
{
    const MenuWaitEvent &c = GetParam();
    std::vector<ShownItem> old;
    std::vector<std::string> expectedIds;
    if (c.what != kWatcherRefuses) {
        budgie_.reset(new ScopedProcessName("budgie-daemon"));
        ASSERT_TRUE(budgie_->ok());
        host_.watcherReadsAfterMs = 0;
        host_.watcherReadsMenuAfterMs = 0;
        StartWithItems({"--blank"}, true, &old);
        if (HasFatalFailure())
            return;
        expectedIds = {kRoles[3].id, kRoles[2].id, kRoles[1].id, kRoles[0].id};
    } else {
        // The watcher answers slowly and refuses the second item: the click comes
        // while that answer is on its way.
        host_.replyDelayMs = 200;
        host_.refuse = [](size_t index) { return index == 1; };
        StartWatcherOrFail();
        Start({"--blank"}, &program_);
        ASSERT_TRUE(WaitFor(5000, [&] { return host_.registered.size() == 1 && host_.calls.size() == 2; }))
            << Outcome(program_);
        std::string error;
        ASSERT_TRUE(ReadItems(&host_, host_.registered, &old, &error)) << error;
        expectedIds = {kRoles[0].id, kRoles[1].id, kRoles[2].id, kRoles[3].id};
    }
    const std::string clicked = old[0].service;
    CallResult opened = MenuEvent(&host_, clicked, 0, "opened");
    ASSERT_TRUE(opened.ok()) << opened.Describe();
    size_t mark = host_.calls.size();
    int64_t clickUsec = MonotonicUsec();
    CallResult click = MenuEvent(&host_, clicked, kRegroupEntry, "clicked");
    ASSERT_TRUE(click.ok()) << click.Describe();
    if (c.what == kHostRegisters)
        AnnounceHost(&host_);
    for (int i = 0; c.what == kHostKeepsRegistering && i < 12; i++) {
        AnnounceHost(&host_);
        PumpFor(&host_, 100);
    }
    int64_t closedUsec = 0;
    if (c.closedAfterMs >= 0) {
        PumpFor(&host_, c.closedAfterMs);
        closedUsec = MonotonicUsec();
        CallResult closed = MenuEvent(&host_, clicked, 0, "closed");
        EXPECT_TRUE(closed.ok()) << "the menu's \"closed\" " << c.closedAfterMs
                                 << " ms after the click: " << closed.Describe();
    }
    ASSERT_TRUE(WaitFor(5000, [&] { return AllVanishedAt(host_, old) != 0; })) << Outcome(program_);
    int64_t vanished = AllVanishedAt(host_, old);
    EXPECT_GE(vanished, closedUsec) << "the old set left before the menu's \"closed\"";
    EXPECT_GE((vanished - clickUsec) / 1000, c.leastMs) << "the wait for the menu ended early";
    EXPECT_LE((vanished - clickUsec) / 1000, c.mostMs) << "the wait for the menu went on too long";

    WaitFor(10000, [&] { return AcceptedSince(host_, mark).size() >= 4 && host_.registered.size() == 4; });
    PumpFor(&host_, 2500);
    std::vector<std::string> called = CalledSince(host_, mark);
    EXPECT_EQ(4u, called.size()) << "not one new set: " << JoinNames(called);
    std::vector<ShownItem> items;
    std::string error;
    ASSERT_TRUE(ReadItems(&host_, AcceptedSince(host_, mark), &items, &error)) << error;
    std::vector<std::string> ids;
    for (const ShownItem &item : items)
        ids.push_back(PropText(item, "Id"));
    EXPECT_EQ(expectedIds, ids);
    EXPECT_EQ(std::string::npos, Stderr(program_).find("refused"))
        << "a refusal of the set that was going was tried again: " << Stderr(program_);
    if (c.what == kWatcherRefuses)
        return;
    // The host's signals in the wait are over with it: a later burst of them gets the
    // set anew once, after its last signal.
    mark = host_.calls.size();
    int64_t lastUsec = 0;
    for (int i = 0; i < 5; i++) {
        lastUsec = MonotonicUsec();
        AnnounceHost(&host_);
        PumpFor(&host_, 200);
    }
    WaitFor(10000, [&] { return AcceptedSince(host_, mark).size() >= 4 && host_.registered.size() == 4; });
    PumpFor(&host_, 2000);
    called = CalledSince(host_, mark);
    ASSERT_EQ(4u, called.size()) << "not one set anew after a later burst: " << JoinNames(called);
    EXPECT_GE((host_.calls[mark].atUsec - lastUsec) / 1000, 250) << "registered anew before the burst had stopped";
}

INSTANTIATE_TEST_SUITE_P(
    Events, MenuWaitEventTest,
    ::testing::Values(MenuWaitEvent{"WatcherRefusesAnItemMenuNeverClosed", kWatcherRefuses, -1, 450, 1000},
                      MenuWaitEvent{"BudgieHostRegistersThenClosed", kHostRegisters, 400, 400, 900},
                      MenuWaitEvent{"BudgieHostKeepsRegisteringMenuNeverClosed", kHostKeepsRegistering, -1, 450, 1000}),
    [](const ::testing::TestParamInfo<MenuWaitEvent> &info) { return info.param.name; });

// However the watcher writes the old items in its StatusNotifierItemUnregistered (the
// unique name alone, or followed by the object path after "/" or "@"), the new set
// registers as soon as it has said the last of them went, not after the full second.
class ListFormReplacementTest : public ProgramTest, public ::testing::WithParamInterface<ListFormCase> {};

TEST_P(ListFormReplacementTest, TheNewSetComesOnceTheWatcherSaysTheOldWent)
{
    host_.listForm = GetParam().form;
    host_.unregisterAfterMs = 200;
    std::vector<ShownItem> old;
    StartWithItems({"--blank"}, true, &old);
    if (HasFatalFailure())
        return;
    size_t mark = host_.calls.size();
    CallResult click = MenuEvent(&host_, old[1].service, kRegroupEntry, "clicked");
    ASSERT_TRUE(click.ok()) << click.Describe();
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(mark, 4, &items)) << Outcome(program_);
    int64_t forgotten = AllForgottenAt(host_, old);
    ASSERT_NE(0, forgotten);
    int64_t afterMs = (host_.calls[mark].atUsec - forgotten) / 1000;
    EXPECT_GE(afterMs, 0) << "the new set came before the watcher said the old went";
    EXPECT_LE(afterMs, 400) << "the new set waited past the watcher's word that the old went";
}

INSTANTIATE_TEST_SUITE_P(Forms, ListFormReplacementTest, ::testing::ValuesIn(kListForms),
                         [](const ::testing::TestParamInfo<ListFormCase> &info) { return info.param.name; });

} // namespace
