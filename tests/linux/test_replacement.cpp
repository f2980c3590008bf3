// Replacing the set ("Regroup", the spacer entry, midnight): the old set is gone from
// the watcher before the new one registers, so a panel never shows both, also when
// the watcher keeps a vanished item a while (GNOME's extension: half a second) or
// never says it forgot it (then the new set waits a second at most). And a menu click
// that replaces the set or ends the program: the host's "closed" for that menu, sent
// after "clicked" (GNOME 48), is answered, not lost with a closed connection.
#include "linux_fixture.h"

#include <algorithm>

namespace {

const int kRegroupEntry = 3, kBlankEntry = 2, kExitEntry = 5;

CallResult MenuEvent(SniHost *host, const std::string &service, int id, const char *event)
{
    sd_bus_message *m = NewCall(host, service, kMenuPath, kMenuInterface, "Event");
    if (m)
        sd_bus_message_append(m, "isvu", id, event, "i", 0, 0u);
    return Call(host, m);
}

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
                      // Never told: the new set waits its longest, a second, and no more.
                      Replacement{"RegroupWatcherNeverSaysSo", kRegroupEntry, -1, 900, 1600}),
    [](const ::testing::TestParamInfo<Replacement> &info) { return info.param.name; });

// The menu the host opened ("opened"), a click on an entry that replaces the set or
// ends the program, then the host's "closed" for that menu: answered by the clicked
// item's connection. A host that never closes the menu holds things up for half a
// second at most; a host that never said it opened one, not at all.
struct MenuClose {
    const char *name;
    int entry;
    bool opened;        // the host sent "opened" before the click
    bool closed;        // ... and sends "closed" right after it
    int64_t mostMs;     // from the click to the old set's leaving the bus, at most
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
    if (c.closed) {
        CallResult closed = MenuEvent(&host_, clicked, 0, "closed");
        EXPECT_TRUE(closed.ok()) << "the menu's \"closed\" after the click: " << closed.Describe();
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
    EXPECT_LE((vanished - clickUsec) / 1000, c.mostMs) << "the old set stayed too long after the click";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, MenuCloseTest,
    ::testing::Values(MenuClose{"RegroupThenClosed", kRegroupEntry, true, true, 400},
                      MenuClose{"SpacerEntryThenClosed", kBlankEntry, true, true, 400},
                      MenuClose{"ExitThenClosed", kExitEntry, true, true, 400},
                      MenuClose{"RegroupMenuNeverClosed", kRegroupEntry, true, false, 1000},
                      MenuClose{"ExitMenuNeverClosed", kExitEntry, true, false, 1000},
                      MenuClose{"RegroupNoMenuOpened", kRegroupEntry, false, false, 300}),
    [](const ::testing::TestParamInfo<MenuClose> &info) { return info.param.name; });

} // namespace
