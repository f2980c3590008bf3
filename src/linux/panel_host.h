// What each panel does with a set of items, in one place: the order in which it
// draws newly registered items, and so the order in which the items register, and
// how long an item waits for the host to read it before the next one registers. The
// host is recognised by the process that owns the watcher's name.
#ifndef MORVAINE_PANEL_HOST_H
#define MORVAINE_PANEL_HOST_H

#include <cstdint>
#include <sys/types.h>

#include "icon_set.h"

enum PanelPlacement {
    // Keeps the registration order, or sorts the items by Id or Title, which follow
    // the set order (xfce4-panel, lxqt-panel, waybar, Plasma, MATE, and any unknown).
    PLACEMENT_IN_ORDER,
    // Puts each item to the left of those shown once it has read its properties,
    // whatever the order of the registrations (GNOME Shell's AppIndicator extension).
    PLACEMENT_NEWEST_FIRST
};

// The placement of the host whose watcher runs in the process of that name (as
// /proc/PID/comm gives it).
PanelPlacement PlacementOfProcessName(const char *name);

// The same for the process pid: in order when its name cannot be read.
PanelPlacement PlacementOfProcess(pid_t pid);

// The roles in the order they register with such a host, so that they read spacer,
// weekday, month, day from left to right. Returns how many (every role of the set).
int RegistrationOrder(PanelPlacement placement, int roles[ICON_LAST]);

// How long the next item waits for the host to read the one registered before it,
// 0 for not at all. The wait is bounded: a host that never reads must not keep the
// other items from it.
uint32_t HostReadWaitMs(PanelPlacement placement);

#endif
