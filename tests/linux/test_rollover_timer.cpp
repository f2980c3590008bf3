// The program's own timer near midnight: the 5-second polling goes on, poll after
// poll on the same day, until one sees the new date.
#include "linux_fixture.h"

#include <unistd.h>

namespace {

// Started two minutes before midnight (the core's clock moved there), the program
// polls from the start; several polls see the same day and change nothing. Then
// the clock it reads moves on to just before midnight, as if those minutes had
// passed: a later poll, many after the first, brings the next day's items.
TEST_F(InProcessTest, PollingGoesOnUntilTheDateHasTurned)
{
    StartWatcherOrFail();
    SetLocalNow(2025, 6, 30, 23, 58, 0);
    RunProgram({});
    std::vector<ShownItem> before;
    ASSERT_TRUE(WaitForSet(0, 3, &before));
    ExpectItemSet(before, false, GroupsOfCivilDate(2025, 6, 30), long(getpid()));

    PumpFor(&host_, 12000);   // two polls at least
    ASSERT_EQ(3u, host_.calls.size()) << "the items changed before midnight: "
                                      << JoinNames(CalledSince(host_, 3));

    SetLocalNow(2025, 6, 30, 23, 59, 58);
    std::vector<ShownItem> after;
    ASSERT_TRUE(WaitForSet(3, 3, &after, 25000))
        << "no new items after midnight: the polling stopped on the same day";
    ExpectItemSet(after, false, GroupsOfCivilDate(2025, 7, 1), long(getpid()));
    int status = -1;
    ASSERT_TRUE(StopProgram(after[0].service, &status));
    EXPECT_EQ(0, status);
}

} // namespace
