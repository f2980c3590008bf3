#include "panel_host.h"

#include <cstdio>
#include <cstring>

PanelPlacement PlacementOfProcessName(const char *name)
{
    // GNOME Shell runs its extensions, the AppIndicator watcher among them, in its own
    // process.
    if (strcmp(name, "gnome-shell") == 0)
        return PLACEMENT_NEWEST_FIRST;
    return PLACEMENT_IN_ORDER;
}

PanelPlacement PlacementOfProcess(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", (int)pid);
    FILE *file = fopen(path, "r");
    if (file == nullptr)
        return PLACEMENT_IN_ORDER;
    char name[64] = "";
    bool read = fgets(name, sizeof name, file) != nullptr;
    fclose(file);
    if (!read)
        return PLACEMENT_IN_ORDER;
    name[strcspn(name, "\n")] = '\0';
    return PlacementOfProcessName(name);
}

int RegistrationOrder(PanelPlacement placement, int roles[ICON_LAST])
{
    int count = 0;
    for (int role = ICON_FIRST; role <= ICON_LAST; role++)
        roles[count++] = placement == PLACEMENT_NEWEST_FIRST ? ICON_LAST + ICON_FIRST - role : role;
    return count;
}

uint32_t HostReadWaitMs(PanelPlacement placement)
{
    // The extension read every item within 35 ms of its registration on a headless
    // shell here; the rest is room for a shell busy starting up or under load.
    return placement == PLACEMENT_NEWEST_FIRST ? 2000 : 0;
}
