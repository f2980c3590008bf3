// The host rules on their own: which host draws newest first, and so in which order
// the items register and whether the next one waits for the host's read.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "panel_host.h"

namespace {

struct HostProcess {
    const char *name;   // as /proc/PID/comm gives it (at most 15 characters)
    PanelPlacement placement;
};

void PrintTo(const HostProcess &c, std::ostream *os)
{
    *os << '"' << c.name << '"';
}

class PlacementTest : public ::testing::TestWithParam<HostProcess> {};

TEST_P(PlacementTest, OfTheWatchersProcess)
{
    EXPECT_EQ(GetParam().placement, PlacementOfProcessName(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, PlacementTest,
    ::testing::Values(HostProcess{"gnome-shell", PLACEMENT_NEWEST_FIRST},
                      // The shell's helpers are not its watcher; the name is cut at 15.
                      HostProcess{"gnome-shell-cal", PLACEMENT_IN_ORDER},
                      HostProcess{"gnome-shel", PLACEMENT_IN_ORDER},
                      HostProcess{"xfce4-panel", PLACEMENT_IN_ORDER},
                      HostProcess{"lxqt-panel", PLACEMENT_IN_ORDER},
                      HostProcess{"waybar", PLACEMENT_IN_ORDER},
                      HostProcess{"kded5", PLACEMENT_IN_ORDER},
                      HostProcess{"plasmashell", PLACEMENT_IN_ORDER},
                      HostProcess{"mate-panel", PLACEMENT_IN_ORDER},
                      HostProcess{"", PLACEMENT_IN_ORDER}),
    [](const ::testing::TestParamInfo<HostProcess> &info) {
        std::string name;
        for (const char *c = info.param.name; *c; c++)
            name += isalnum((unsigned char)*c) ? *c : '_';
        return "Case" + std::to_string(info.index) + "_" + name;
    });

// The name is read from /proc: this process, renamed as the shell is named, counts as
// the shell; a process that is gone counts as a host that keeps the order.
TEST(PlacementOfProcess, ReadsTheProcesssName)
{
    char old[17] = "";
    ASSERT_EQ(0, prctl(PR_GET_NAME, old));
    EXPECT_EQ(PLACEMENT_IN_ORDER, PlacementOfProcess(getpid()));
    ASSERT_EQ(0, prctl(PR_SET_NAME, "gnome-shell"));
    EXPECT_EQ(PLACEMENT_NEWEST_FIRST, PlacementOfProcess(getpid()));
    prctl(PR_SET_NAME, old);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(PLACEMENT_IN_ORDER, PlacementOfProcess(child));
}

std::vector<int> Order(PanelPlacement placement)
{
    int roles[ICON_LAST];
    int count = RegistrationOrder(placement, roles);
    return std::vector<int>(roles, roles + count);
}

// A host that keeps the order gets the set order; one that puts each new item
// leftmost gets it backwards, so both read spacer, weekday, month, day.
TEST(RegistrationOrder, ReadsTheSetOrderLeftToRightOnEitherHost)
{
    EXPECT_EQ((std::vector<int>{ICON_SPACER, ICON_WEEKDAY, ICON_MONTH, ICON_DAY}),
              Order(PLACEMENT_IN_ORDER));
    EXPECT_EQ((std::vector<int>{ICON_DAY, ICON_MONTH, ICON_WEEKDAY, ICON_SPACER}),
              Order(PLACEMENT_NEWEST_FIRST));
}

// Only the host that places items as it reads them is waited for, and not forever.
TEST(HostReadWait, OnlyOnTheNewestFirstHostAndBounded)
{
    EXPECT_EQ(0u, HostReadWaitMs(PLACEMENT_IN_ORDER));
    EXPECT_GT(HostReadWaitMs(PLACEMENT_NEWEST_FIRST), 0u);
    EXPECT_LE(HostReadWaitMs(PLACEMENT_NEWEST_FIRST), 5000u);
}

} // namespace
