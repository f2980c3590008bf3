// A failure while the program runs ends it with status 1, as a failure at its start
// does: here the new items of a rebuild cannot join the bus (its socket is gone, so
// no new connection can be made, while the ones made stay open). The program is
// checked for leaks as it ends on that path too.
#include "linux_fixture.h"

#include <cstdio>

namespace {

struct RunFailure {
    const char *name;
    bool atMidnight;   // the rebuild of midnight; else "Regroup" from the menu
};

void PrintTo(const RunFailure &c, std::ostream *os)
{
    *os << c.name;
}

class FailureWhileRunningTest : public ProgramTest,
                                public ::testing::WithParamInterface<RunFailure> {};

TEST_P(FailureWhileRunningTest, ItemsThatCannotBeMadeAgainEndItWithStatusOne)
{
    const RunFailure &c = GetParam();
    Launch launch;
    if (c.atMidnight)
        launch.zoneEastSeconds = EastOffsetForLocalTime(time(nullptr), 23, 59, 50);
    StartWatcherOrFail();
    Start(launch, &program_);
    std::vector<ShownItem> items;
    ASSERT_TRUE(WaitForSet(0, 3, &items)) << Outcome(program_);
    std::string socket = bus_.runtimeDir + "/bus";
    ASSERT_EQ(0, rename(socket.c_str(), (socket + ".gone").c_str()));
    if (!c.atMidnight) {
        sd_bus_message *m = NewCall(&host_, items[0].service, kMenuPath, kMenuInterface, "Event");
        sd_bus_message_append(m, "isvu", 3, "clicked", "i", 0, 0u);
        ASSERT_NE(nullptr, CallAsync(&host_, m));
    }
    ASSERT_TRUE(WaitForExit(&program_, 30000)) << "the program runs on; " << Outcome(program_);
    EXPECT_EQ(1, ExitCode(program_)) << Outcome(program_);
    EXPECT_NE(std::string::npos, Stderr(program_).find("cannot put an item on the session bus"))
        << Outcome(program_);
    EXPECT_TRUE(WaitUntilProgramGone(items, 5000));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureWhileRunningTest,
    ::testing::Values(RunFailure{"Regroup", false}, RunFailure{"Midnight", true}),
    [](const ::testing::TestParamInfo<RunFailure> &info) { return info.param.name; });

} // namespace
