#include "panel_host.h"

#include <cstdio>
#include <cstring>

// The sets of pixmap sizes the hosts are offered (the sizes the program has pictures
// for: 16, 22, 24 and the 28 and 33 px ones drawn for 22 px icons at a scale of 1.25
// and 1.5, and 32, 44, 48, each twice 16, 22, 24 pixel for pixel).
//
// Every size, for a host that takes the smallest pixmap at least the size it draws
// in device pixels (Plasma 6 and lxqt-panel: 22, 28, 33, 44 at a scale of 1, 1.25,
// 1.5, 2, each drawn one to one).
static const int EVERY_SIZE[] = {16, 22, 24, 28, 32, 33, 44, 48, 0};
// For a host that takes the largest and draws 22 or 24 times its scale (an integer):
// twice its size, which it halves exactly at a scale of 1, pixel for pixel its own
// picture, and draws as it is at 2; its own size for a version that picks instead.
// A larger one would leave it shrinking a picture by another factor (48 to 22: 28 %
// of the pixels blended); the sizes between would never be drawn, only read.
static const int LARGEST_44[] = {16, 22, 44, 0};
static const int LARGEST_48[] = {16, 24, 48, 0};
// Up to 44: what a host we cannot tell is offered (see g_unknownPanelHost).
static const int UP_TO_44[] = {16, 22, 24, 28, 32, 33, 44, 0};
// The sizes drawn at a scale of 1 and their doubles, for the hosts not seen to take
// a 28 or 33 px pixmap at a fractional scale.
static const int SCALE_ONE_AND_TWO[] = {16, 22, 24, 32, 44, 48, 0};
static const int ONLY_16[] = {16, 0};

// The watcher's owner, as seen on Debian 12 and 13. The hosts that sort (Plasma and
// MATE by Id or Title, Cinnamon by Id) and those that keep the registration order
// (lxqt-panel, waybar) read right as the items come; they stand here so that a
// newcomer finds every host checked, and to keep them so.
//
// Pixmaps: xfce4-panel (4.18 and 4.20), waybar and Cinnamon's XApp watcher take the
// largest and scale it to the size they draw (22, waybar's default icon-size 22, and
// 24, times the scale), so they are offered none larger than twice that: xfce4-panel
// 4.18 offered every size drew the 48 px picture shrunk to 22, 28 % of its pixels
// blended; offered up to 44 it halves the 44 exactly at a scale of 1 and draws it
// full size at GDK_SCALE=2 (offered up to 22 it drew 22 device pixels there, half
// size). Plasma 6 and lxqt-panel take the smallest at least their device size, 28 and
// 33 at 1.25 and 1.5 among them. GNOME's extension takes the smallest at least 16
// times its icons' resource scale, which is 2 at every fractional scale: 32, which
// blurs least there too (the shell draws through a stage of twice the size, so every
// offer blurs). Plasma 5 picks the closest to 22 at any scale and Budgie the exact one
// (24; at a scale of 2 it enlarges whatever it is sent): they and swaybar, not seen
// to take a 28 or 33 px pixmap, keep the sizes drawn at 1 and their doubles.
const PanelHost g_panelHosts[] = {
    // GNOME Shell runs its extensions, the AppIndicator watcher among them, in its own
    // process. Each item is put leftmost once the extension has read its properties,
    // before it answers the registration; it read each within 35 ms on a headless
    // shell here, the rest is room for a shell busy starting up or under load. The
    // extension names the icon for a screen reader by its Title, and sorts nothing by
    // it: the Title is the name alone there ("Saturday").
    {"GNOME Shell", "gnome-shell", nullptr, PLACEMENT_NEWEST_FIRST, READ_ITEM, 2000, false, SCALE_ONE_AND_TWO, false, true, false},
    // xfce4-panel's systray keeps a saved list of the Ids it has seen (known-items) and
    // puts each new one first. It saves that list (through xfconf) after it has read
    // an item's properties three times over, and then reads the item's menu. A new
    // item read while the last save is still on its way cancels that save, and the
    // systray may then draw some of the items, or none (4.18 here, the items coming at
    // once: 11 fresh starts in 40 wrong, 4 of them with nothing drawn; each after the
    // menu read of the one before: none in 100; 4.20 reads the menu alike). The plugin
    // runs in a wrapper process of its own (wrapper-2.0, which renames itself
    // "panel-N-systray" after the plugin's number) whose command line names the
    // plugin's library, or inside the panel itself.
    {"xfce4-panel systray", nullptr, "libsystray.so", PLACEMENT_NEWEST_FIRST, READ_MENU, 2000, false, LARGEST_44, false, false, false},
    {"xfce4-panel", "xfce4-panel", nullptr, PLACEMENT_NEWEST_FIRST, READ_MENU, 2000, false, LARGEST_44, false, false, false},
    // Budgie's panel puts each item registered while it runs first, once it has read
    // it: the panel, not the daemon that owns the watcher, reads the items, and under
    // load it has put an item read late left of one registered after it (three items
    // registered within 5 ms, the first read last): each waits for the panel's read of
    // the menu of the one before, its last read of an item. The daemon
    // keeps its items in a hash table and hands out its list in the table's order, and
    // a panel that starts (or restarts) while items are listed lays out the reverse of
    // that list: a scrambled date (10.9: wrong after the panel's restart 9 times in 10,
    // the daemon's and the panel's 5 in 10, the daemon's under a running panel 4 in 7,
    // a start before both 4 in 7; registered anew afterwards, right 18 times in 18).
    // So when a host registers with it, the set registers anew.
    {"Budgie", "budgie-daemon", nullptr, PLACEMENT_NEWEST_FIRST, READ_MENU, 2000, true, SCALE_ONE_AND_TWO, true, false, false},
    // swaybar keeps the registration order but lines the items up from the right.
    {"swaybar", "swaybar", nullptr, PLACEMENT_NEWEST_FIRST, READ_NOTHING, 0, false, SCALE_ONE_AND_TWO, false, false, false},
    {"Plasma 5", "kded5", nullptr, PLACEMENT_IN_ORDER, READ_NOTHING, 0, false, SCALE_ONE_AND_TWO, false, false, false},
    {"Plasma 6", "kded6", nullptr, PLACEMENT_IN_ORDER, READ_NOTHING, 0, false, EVERY_SIZE, false, false, false},
    // MATE's notification area runs out of the panel's process. It draws the largest
    // pixmap no taller than the panel as it is (32 px on a 32 px panel, edge to edge,
    // unlike its other icons), a 16 px one alone at 16: it is offered that one alone.
    {"MATE", "notification-ar", nullptr, PLACEMENT_IN_ORDER, READ_NOTHING, 0, false, ONLY_16, false, false, false},
    {"MATE", "mate-panel", nullptr, PLACEMENT_IN_ORDER, READ_NOTHING, 0, false, ONLY_16, false, false, false},
    // lxqt-panel takes the smallest pixmap at least its icon size (22 by default) in
    // device pixels, and draws a smaller one as it is.
    {"lxqt-panel", "lxqt-panel", nullptr, PLACEMENT_IN_ORDER, READ_NOTHING, 0, false, EVERY_SIZE, false, false, false},
    {"waybar", "waybar", nullptr, PLACEMENT_IN_ORDER, READ_NOTHING, 0, false, LARGEST_44, false, false, false},
    // Cinnamon's (and other XApp desktops') watcher, which reads each item and its menu
    // itself and shows it to the applet as an org.x.StatusIcon object, all of them
    // from one bus name that it takes with its first item. The applet's object manager
    // for that name is built on a worker thread, and a change the watcher sends while
    // it is being built is lost or undone: an item shown then stays a grey placeholder,
    // without picture or hidden until the next set (6.4 under heavy load: 7 starts in
    // 1,250, 19 shell and watcher restarts in 775; each after the watcher's menu read
    // of the one before still 1 in 80). So each next item waits until the applet has
    // added the one before, and the first item, which came while the applet's object
    // manager was being built, is announced once more when the applet has it: the
    // watcher then sends its picture again (it rewrites its picture file when a
    // pixmap's checksum changed), and the applet, which now follows the name, draws it.
    {"Cinnamon", "xapp-sn-watcher", nullptr, PLACEMENT_IN_ORDER, READ_APPLET_ADDED, 2000, false, LARGEST_48, false, false, true},
};
const size_t g_panelHostCount = sizeof g_panelHosts / sizeof *g_panelHosts;

// A host we cannot tell is offered pictures up to 44 px: most hosts draw 22 px icons
// (Plasma, xfce4-panel, waybar, lxqt-panel), and up to 44 each of them draws a picture
// made for its size at a scale of 1 and 2 (and 28 and 33 at 1.25 and 1.5 for one that
// picks) whether it picks the closest size, the smallest large enough, or the largest
// (the 44, halved exactly at 1); a host that draws 16 or 24 and picks gets its own.
// Every size would serve the hosts that pick but leave those that take the largest
// with a 48 px picture shrunk to a blur.
const PanelHost g_unknownPanelHost = {"unknown host", nullptr, nullptr, PLACEMENT_IN_ORDER,
                                      READ_NOTHING, 0, false, UP_TO_44, false, false, false};

// Whether an argument of the command line names the library: the file name of the
// argument, after its last slash.
static bool CommandLineNames(const char *commandLine, size_t length, const char *library)
{
    size_t at = 0;
    while (at < length) {
        const char *arg = commandLine + at;
        size_t argLength = strnlen(arg, length - at);
        const char *slash = (const char *)memrchr(arg, '/', argLength);
        const char *file = slash != nullptr ? slash + 1 : arg;
        if ((size_t)(arg + argLength - file) == strlen(library) &&
            memcmp(file, library, strlen(library)) == 0)
            return true;
        at += argLength + 1;
    }
    return false;
}

const PanelHost *FindPanelHost(const char *processName, const char *commandLine, size_t length)
{
    for (size_t i = 0; i < g_panelHostCount; i++) {
        const PanelHost *host = &g_panelHosts[i];
        if ((host->processName == nullptr || strcmp(processName, host->processName) == 0) &&
            (host->library == nullptr || CommandLineNames(commandLine, length, host->library)))
            return host;
    }
    return &g_unknownPanelHost;
}

// The whole of a small file of /proc in buffer; its length, -1 when it cannot be read.
static long ReadProcFile(pid_t pid, const char *file, char *buffer, size_t size)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/%s", (int)pid, file);
    FILE *stream = fopen(path, "r");
    if (stream == nullptr)
        return -1;
    size_t length = fread(buffer, 1, size - 1, stream);
    bool failed = ferror(stream) != 0;
    fclose(stream);
    if (failed)
        return -1;
    buffer[length] = '\0';
    return (long)length;
}

const PanelHost *PanelHostOfProcess(pid_t pid)
{
    char name[64];
    long nameLength = ReadProcFile(pid, "comm", name, sizeof name);
    if (nameLength <= 0)
        return nullptr;
    name[strcspn(name, "\n")] = '\0';
    // Only the first arguments matter (the program and the plugin it loads).
    char commandLine[4096];
    long length = ReadProcFile(pid, "cmdline", commandLine, sizeof commandLine);
    return FindPanelHost(name, commandLine, length < 0 ? 0 : (size_t)length);
}

int RegistrationOrder(PanelPlacement placement, int roles[ICON_LAST])
{
    int count = 0;
    for (int role = ICON_FIRST; role <= ICON_LAST; role++)
        roles[count++] = placement == PLACEMENT_NEWEST_FIRST ? ICON_LAST + ICON_FIRST - role : role;
    return count;
}
