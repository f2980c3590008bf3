// Refusals that come in two separate episodes, the set fully registered between
// them: the second starts again at the first wait of the backoff (1 s, not where the
// first episode ended), and each episode says so once on stderr.
#include "linux_fixture.h"

#include <set>

namespace {

int RefusalLines(const std::string &text)
{
    int n = 0;
    for (const std::string &line : SplitLines(text))
        if (line.find("morvaine: ") == 0 && line.find("refused") != std::string::npos)
            n++;
    return n;
}

struct Episodes {
    const char *name;
    bool newWatcher;   // the second episode comes from a new watcher; else after "Regroup"
};

void PrintTo(const Episodes &c, std::ostream *os)
{
    *os << c.name;
}

class RefusalEpisodeTest : public ProgramTest, public ::testing::WithParamInterface<Episodes> {};

TEST_P(RefusalEpisodeTest, SecondEpisodeStartsAtTheFirstDelay)
{
    const Episodes &c = GetParam();
    StartWatcherOrFail();
    // The first item twice (1 s, then 2 s), the whole set, then the first item of the
    // next round once.
    std::set<size_t> refused = {0, 1, 5};
    host_.refuse = [refused](size_t index) { return refused.count(index) > 0; };
    Start(std::vector<std::string>{}, &program_);
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(0, 3, &items, 30000)) << Outcome(program_);
    ASSERT_EQ(5u, host_.calls.size()) << JoinNames(CalledSince(host_, 0));
    EXPECT_EQ(1, RefusalLines(Stderr(program_))) << Stderr(program_);

    if (c.newWatcher) {
        std::string error;
        ASSERT_TRUE(ReplaceWatcher(&host_, &error)) << error;
    } else {
        sd_bus_message *m = NewCall(&host_, items[0].service, kMenuPath, kMenuInterface, "Event");
        sd_bus_message_append(m, "isvu", 3, "clicked", "i", 0, 0u);
        CallResult r = Call(&host_, m);
        ASSERT_TRUE(r.ok()) << r.Describe();
    }
    std::vector<ShownItem> again;
    ASSERT_TRUE(WaitForSet(5, 3, &again, 30000)) << Outcome(program_);
    ASSERT_EQ(9u, host_.calls.size()) << JoinNames(CalledSince(host_, 5));
    EXPECT_EQ(host_.calls[5].service, host_.calls[6].service);
    int64_t waitedMs = (host_.calls[6].atUsec - host_.calls[5].atUsec) / 1000;
    EXPECT_GE(waitedMs, 900) << "tried again too soon";
    // The first episode ended at 2 s: going on from there would wait 4 s.
    EXPECT_LT(waitedMs, 3000) << "the second episode went on with the first one's backoff";
    EXPECT_EQ(2, RefusalLines(Stderr(program_))) << Stderr(program_);
    EXPECT_EQ(0, ExitThroughMenu(again[0].service)) << Outcome(program_);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalEpisodeTest,
    ::testing::Values(Episodes{"NewWatcherRefusesAgain", true},
                      Episodes{"RegroupedSetRefusedAgain", false}),
    [](const ::testing::TestParamInfo<Episodes> &info) { return info.param.name; });

} // namespace
