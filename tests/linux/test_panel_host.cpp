// The host rules on their own: which host draws newest first, and so in which order
// the items register and whether the next one waits for the host's read, decided from
// the watcher's process: its name and, for xfce's plugin wrapper, its command line.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "panel_host.h"
#include "private_bus.h"

namespace {

struct HostProcess {
    const char *label;
    const char *name;          // as /proc/PID/comm gives it (at most 15 characters)
    std::string commandLine;   // arguments, each ended by a NUL
    PanelPlacement placement;
    PanelRead read;   // what the next item waits for the host to have read
};

void PrintTo(const HostProcess &c, std::ostream *os)
{
    *os << c.label;
}

std::string Args(std::initializer_list<const char *> args)
{
    std::string line;
    for (const char *a : args)
        line += std::string(a) + '\0';
    return line;
}

const char kPlugins[] = "/usr/lib/x86_64-linux-gnu/xfce4/panel/plugins/";

class PlacementTest : public ::testing::TestWithParam<HostProcess> {};

TEST_P(PlacementTest, OfTheWatchersProcess)
{
    const HostProcess &c = GetParam();
    const PanelHost *host = FindPanelHost(c.name, c.commandLine.data(), c.commandLine.size());
    ASSERT_NE(nullptr, host);
    EXPECT_EQ(c.placement, host->placement) << host->name;
    EXPECT_EQ(c.read, host->awaitedRead) << host->name;
    EXPECT_EQ(c.read != READ_NOTHING, host->readWaitMs > 0) << host->name;
    // Bounded: a host that never reads must not keep the other items from it.
    EXPECT_LE(host->readWaitMs, 5000u) << host->name;
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, PlacementTest,
    ::testing::Values(
        HostProcess{"GnomeShell", "gnome-shell", Args({"/usr/bin/gnome-shell"}), PLACEMENT_NEWEST_FIRST, READ_ITEM},
        // The shell's helpers are not its watcher; the name is cut at 15.
        HostProcess{"GnomeShellCalendar", "gnome-shell-cal", Args({"/usr/libexec/gnome-shell-calendar-server"}),
                    PLACEMENT_IN_ORDER, READ_NOTHING},
        HostProcess{"GnomeShelCut", "gnome-shel", {}, PLACEMENT_IN_ORDER, READ_NOTHING},
        // xfce's systray plugin in its wrapper: the library it loads says it is the tray.
        // The wrapper names itself after the plugin's number.
        HostProcess{"XfceSystrayWrapper", "panel-1-systray",
                    Args({"/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0",
                          (std::string(kPlugins) + "libsystray.so").c_str(), "6", "16777223", "systray",
                          "Status Tray Plugin", "Provides status notifier items"}),
                    PLACEMENT_NEWEST_FIRST, READ_MENU},
        // Another plugin's wrapper (were it ever the watcher's owner), and a library
        // whose name only begins like the tray's.
        HostProcess{"XfceClockWrapper", "panel-3-clock",
                    Args({"/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0",
                          (std::string(kPlugins) + "libclock.so").c_str(), "3", "1", "clock"}),
                    PLACEMENT_IN_ORDER, READ_NOTHING},
        HostProcess{"XfceLookalikeLibrary", "panel-1-systray",
                    Args({"wrapper-2.0", (std::string(kPlugins) + "libsystray.so.old").c_str()}),
                    PLACEMENT_IN_ORDER, READ_NOTHING},
        HostProcess{"XfceWrapperNoCommandLine", "panel-1-systray", {}, PLACEMENT_IN_ORDER, READ_NOTHING},
        HostProcess{"XfceSystrayAnyName", "wrapper-2.0",
                    Args({"wrapper-2.0", (std::string(kPlugins) + "libsystray.so").c_str(), "6"}),
                    PLACEMENT_NEWEST_FIRST, READ_MENU},
        HostProcess{"XfceSystrayInsideThePanel", "xfce4-panel", Args({"xfce4-panel", "--disable-wm-check"}),
                    PLACEMENT_NEWEST_FIRST, READ_MENU},
        HostProcess{"Budgie", "budgie-daemon", Args({"budgie-daemon"}), PLACEMENT_NEWEST_FIRST, READ_MENU},
        HostProcess{"Swaybar", "swaybar", Args({"swaybar", "-b", "bar-0"}), PLACEMENT_NEWEST_FIRST, READ_NOTHING},
        HostProcess{"LxqtPanel", "lxqt-panel", Args({"lxqt-panel"}), PLACEMENT_IN_ORDER, READ_NOTHING},
        HostProcess{"Waybar", "waybar", Args({"waybar"}), PLACEMENT_IN_ORDER, READ_NOTHING},
        HostProcess{"Plasma5", "kded5", Args({"kded5"}), PLACEMENT_IN_ORDER, READ_NOTHING},
        HostProcess{"Plasma6", "kded6", Args({"/usr/bin/kded6"}), PLACEMENT_IN_ORDER, READ_NOTHING},
        HostProcess{"Plasmashell", "plasmashell", Args({"plasmashell"}), PLACEMENT_IN_ORDER, READ_NOTHING},
        HostProcess{"MatePanel", "mate-panel", Args({"mate-panel"}), PLACEMENT_IN_ORDER, READ_NOTHING},
        HostProcess{"MateNotificationArea", "notification-ar",
                    Args({"/usr/lib/mate-panel/notification-area-applet"}), PLACEMENT_IN_ORDER, READ_NOTHING},
        HostProcess{"Cinnamon", "xapp-sn-watcher", Args({"/usr/libexec/xapps/xapp-sn-watcher"}),
                    PLACEMENT_IN_ORDER, READ_APPLET_ADDED},
        HostProcess{"Nameless", "", {}, PLACEMENT_IN_ORDER, READ_NOTHING}),
    [](const ::testing::TestParamInfo<HostProcess> &info) { return std::string(info.param.label); });

// Every row names a process as /proc gives it: at most 15 characters, or it never fits.
TEST(PanelHostTable, EveryProcessNameFitsTheKernelsCommField)
{
    for (size_t i = 0; i < g_panelHostCount; i++) {
        const char *name = g_panelHosts[i].processName;
        EXPECT_LE(strlen(name != nullptr ? name : ""), 15u) << g_panelHosts[i].name;
    }
}

// The name and command line are read from /proc: this process, renamed as the shell is
// named, counts as the shell; renamed as xfce's systray wrapper it is not the tray (its
// command line names no systray library); a process that is gone cannot be identified.
TEST(PanelHostOfProcess, ReadsTheProcesssNameAndCommandLine)
{
    char old[17] = "";
    ASSERT_EQ(0, prctl(PR_GET_NAME, old));
    const PanelHost *self = PanelHostOfProcess(getpid());
    ASSERT_NE(nullptr, self);
    EXPECT_EQ(&g_unknownPanelHost, self);
    ASSERT_EQ(0, prctl(PR_SET_NAME, "gnome-shell"));
    const PanelHost *shell = PanelHostOfProcess(getpid());
    ASSERT_EQ(0, prctl(PR_SET_NAME, "panel-1-systray"));
    const PanelHost *wrapper = PanelHostOfProcess(getpid());
    prctl(PR_SET_NAME, old);
    ASSERT_NE(nullptr, shell);
    EXPECT_EQ(PLACEMENT_NEWEST_FIRST, shell->placement);
    EXPECT_EQ(&g_unknownPanelHost, wrapper);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(nullptr, PanelHostOfProcess(child));
}

// A watcher's process whose command line is longer than the 4 KiB looked at (a
// wrapper given many arguments): the start of it is read, and the plugin it names
// there still tells the host. This process runs with the sanitizers: a byte written
// past what was read ends it.
TEST(PanelHostOfProcess, ReadsTheStartOfACommandLineLongerThanItLooksAt)
{
    {
        std::string filler(9000, 'x');
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Its own group, and nothing of this process's output: the shell's sleep
            // ends with it and holds no pipe of the test's open.
            setpgid(0, 0);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execl("/bin/sh", "sh", "-c", "sleep 30; :", "/usr/lib/xfce4/panel/plugins/libsystray.so",
                  filler.c_str(), (char *)nullptr);
            _exit(127);
        }
        // Until the exec, the child is a copy of this process.
        std::string comm;
        for (int i = 0; i < 500 && comm != "sh\n"; i++) {
            usleep(10000);
            comm = ReadTextFile("/proc/" + std::to_string(child) + "/comm");
        }
        const PanelHost *host = PanelHostOfProcess(child);
        kill(-child, SIGKILL);
        waitpid(child, nullptr, 0);
        ASSERT_EQ("sh\n", comm) << "the child never ran the shell";
        ASSERT_NE(nullptr, host);
        EXPECT_STREQ("xfce4-panel systray", host->name);
    }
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

} // namespace
