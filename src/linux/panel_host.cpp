#include "panel_host.h"

#include <cstdio>
#include <cstring>

// The watcher's owner, as seen on Debian 12 and 13. The hosts that sort (Plasma and
// MATE by Id or Title, Cinnamon by Id) and those that keep the registration order
// (lxqt-panel, waybar) read right as the items come; they stand here so that a
// newcomer finds every host checked, and to keep them so.
const PanelHost g_panelHosts[] = {
    // GNOME Shell runs its extensions, the AppIndicator watcher among them, in its own
    // process. Each item is put leftmost once the extension has read its properties,
    // before it answers the registration; it read each within 35 ms on a headless
    // shell here, the rest is room for a shell busy starting up or under load.
    {"GNOME Shell", "gnome-shell", nullptr, PLACEMENT_NEWEST_FIRST, READ_ITEM, 2000},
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
    {"xfce4-panel systray", nullptr, "libsystray.so", PLACEMENT_NEWEST_FIRST, READ_MENU, 2000},
    {"xfce4-panel", "xfce4-panel", nullptr, PLACEMENT_NEWEST_FIRST, READ_MENU, 2000},
    // Budgie's panel lays items out in the reverse of its daemon's list. The panel, not
    // the daemon that owns the watcher, reads the items: nothing to wait for.
    {"Budgie", "budgie-daemon", nullptr, PLACEMENT_NEWEST_FIRST, READ_NOTHING, 0},
    // swaybar keeps the registration order but lines the items up from the right.
    {"swaybar", "swaybar", nullptr, PLACEMENT_NEWEST_FIRST, READ_NOTHING, 0},
    {"Plasma 5", "kded5", nullptr, PLACEMENT_IN_ORDER, READ_NOTHING, 0},
    {"Plasma 6", "kded6", nullptr, PLACEMENT_IN_ORDER, READ_NOTHING, 0},
    // MATE's notification area runs out of the panel's process.
    {"MATE", "notification-ar", nullptr, PLACEMENT_IN_ORDER, READ_NOTHING, 0},
    {"MATE", "mate-panel", nullptr, PLACEMENT_IN_ORDER, READ_NOTHING, 0},
    {"lxqt-panel", "lxqt-panel", nullptr, PLACEMENT_IN_ORDER, READ_NOTHING, 0},
    {"waybar", "waybar", nullptr, PLACEMENT_IN_ORDER, READ_NOTHING, 0},
    // Cinnamon's (and other XApp desktops') watcher.
    {"Cinnamon", "xapp-sn-watcher", nullptr, PLACEMENT_IN_ORDER, READ_NOTHING, 0},
};
const size_t g_panelHostCount = sizeof g_panelHosts / sizeof *g_panelHosts;

const PanelHost g_unknownPanelHost = {"unknown host", nullptr, nullptr, PLACEMENT_IN_ORDER,
                                      READ_NOTHING, 0};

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
