// A registration the watcher has not answered yet when the items' world changes: a
// new watcher takes the name over, or the items are replaced. Every item reaches the
// watcher that now owns the name, and the program ends cleanly afterwards (it is
// checked for leaks as it ends: a reply slot kept for a closed item shows there).
#include "linux_fixture.h"

namespace {

enum Change { kTakenOver, kRegrouped };

struct Unanswered {
    const char *name;
    bool spacer;
    Change change;
};

void PrintTo(const Unanswered &c, std::ostream *os)
{
    *os << c.name;
}

class UnansweredRegistrationTest : public ProgramTest,
                                   public ::testing::WithParamInterface<Unanswered> {};

TEST_P(UnansweredRegistrationTest, EveryItemReachesTheWatcherOfNow)
{
    const Unanswered &c = GetParam();
    StartWatcherOrFail();
    host_.replyDelayMs = 3000;   // the first item's answer is owed for 3 s
    Start(c.spacer ? std::vector<std::string>{"--blank"} : std::vector<std::string>{}, &program_);
    ASSERT_TRUE(WaitFor(10000, [&] { return host_.calls.size() == 1; })) << Outcome(program_);
    std::string first = host_.calls[0].service;
    size_t mark = host_.calls.size();
    host_.replyDelayMs = 0;
    std::string error;
    if (c.change == kTakenOver) {
        // The old watcher lives on and sends its answer late, to an item that no
        // longer waits for it.
        ASSERT_TRUE(TakeOverWatcher(&host_, &error)) << error;
    } else {
        sd_bus_message *m = NewCall(&host_, first, kMenuPath, kMenuInterface, "Event");
        sd_bus_message_append(m, "isvu", 3, "clicked", "i", 0, 0u);
        CallResult r = Call(&host_, m);
        ASSERT_TRUE(r.ok()) << r.Describe();
    }
    size_t count = c.spacer ? 4 : 3;
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(mark, count, &items, 10000)) << Outcome(program_);
    ExpectItemSet(items, c.spacer, Today(), program_.pid);
    for (size_t i = mark; i < mark + count; i++)
        EXPECT_EQ(host_.watcherGeneration, host_.calls[i].watcherGeneration)
            << host_.calls[i].service << " went to an earlier watcher";
    if (c.change == kTakenOver) {
        EXPECT_EQ(first, items[0].service) << "not the same first item";
    } else {
        EXPECT_NE(first, items[0].service) << "the item of the unanswered call stayed";
    }

    PumpFor(&host_, 3500);   // past the old answer
    EXPECT_EQ(mark + count, host_.calls.size()) << JoinNames(CalledSince(host_, mark));
    EXPECT_EQ(0, ExitThroughMenu(items[0].service)) << Outcome(program_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnansweredRegistrationTest,
    ::testing::Values(Unanswered{"TakenOver", false, kTakenOver},
                      Unanswered{"TakenOverWithSpacer", true, kTakenOver},
                      Unanswered{"Regrouped", false, kRegrouped},
                      Unanswered{"RegroupedWithSpacer", true, kRegrouped}),
    [](const ::testing::TestParamInfo<Unanswered> &info) { return info.param.name; });

} // namespace
