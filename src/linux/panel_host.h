// What each panel does with a set of items, in one place: one row per known host,
// how its watcher's process is recognised (its name, and where the name alone says
// too little, a library on its command line), the order in which it draws newly
// registered items, and so the order in which the items register, how long an item
// waits for the host to read it before the next one registers, the sizes of the
// pictures it is offered, and whether it needs the Title to sort by.
#ifndef MORVAINE_PANEL_HOST_H
#define MORVAINE_PANEL_HOST_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "icon_set.h"

enum PanelPlacement {
    // Keeps the registration order, or sorts the items by Id or Title, which follow
    // the set order.
    PLACEMENT_IN_ORDER,
    // Puts each new item to the left of those shown (or draws the row right to left):
    // the registration order reads backwards.
    PLACEMENT_NEWEST_FIRST
};

// What the host must have read of an item before the next one registers.
enum PanelRead {
    READ_NOTHING,        // the next comes as soon as the watcher has answered
    READ_ITEM,           // the item's properties
    READ_MENU,           // the item's menu object, the last the host reads of it
    // The host's applet has added the item: XApp's watcher shows each item to the
    // applet as an org.x.StatusIcon object of its own, and the applet sets that
    // object's IconSize when it adds it (the watcher says so in PropertiesChanged).
    READ_APPLET_ADDED
};

struct PanelHost {
    const char *name;           // for messages and tests
    const char *processName;    // as /proc/PID/comm gives it (at most 15 characters),
                                // null: any name
    const char *library;        // the file name of an argument of its command line,
                                // null: any command line
    PanelPlacement placement;
    // What the next item waits for the host to read of the one registered before it,
    // and for how long at most: a host that never reads must not keep the other items
    // from it. Only reads from the watcher's own connection count, unless anyReader:
    // then the host's reader is another process (Budgie's panel, beside its daemon).
    PanelRead awaitedRead;
    uint32_t readWaitMs;
    bool anyReader;
    // The sizes of the pixmaps the items offer it, smallest first, ended by 0: those
    // it draws at a scale of 1, 1.25, 1.5 and 2, chosen by how it picks one (see
    // g_panelHosts). The 16 px picture comes first in every set whether listed or not.
    const int *pixmapSizes;
    // Whether a host that registers with the watcher while the items are (being)
    // registered gets the whole set registered anew: a host that lays out the items
    // the watcher already lists in an order of the watcher's (not the registration
    // order) reads right only when it sees each item arrive.
    bool registerAnewForNewHost;
    // Whether the items' Title is their name alone, without the part that keeps the
    // add order on a host that sorts by Title (Plasma): on a host that does not sort
    // by it, where the Title is what a screen reader says.
    bool plainTitle;
    // Whether the first item of each set announces itself once more when the host has
    // added it (READ_APPLET_ADDED): its own picture as its attention picture, then
    // NewAttentionIcon, which makes the watcher read it and send its picture anew.
    // Its Status stays Active, so nothing it shows changes.
    bool announceFirstAgain;
};

extern const PanelHost g_panelHosts[];
extern const size_t g_panelHostCount;
// Any other process: a host that keeps the order, not waited for.
extern const PanelHost g_unknownPanelHost;

// The row of the host whose watcher runs in the process of that name and command line
// (the arguments one after the other, each ended by a NUL, as /proc/PID/cmdline has
// them); the unknown host's when no row fits.
const PanelHost *FindPanelHost(const char *processName, const char *commandLine, size_t length);

// The same, read from /proc for the process pid; null when it cannot be read (the
// process is gone, or the bus is in another PID namespace).
const PanelHost *PanelHostOfProcess(pid_t pid);

// The roles in the order they register with such a host, so that they read spacer,
// weekday, month, day from left to right. Returns how many (every role of the set).
int RegistrationOrder(PanelPlacement placement, int roles[ICON_LAST]);

#endif
