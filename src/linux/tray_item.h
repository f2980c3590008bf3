// One panel item as the set keeps it and as its two objects on the bus (the
// StatusNotifierItem and its dbusmenu) read it: what it shows, its connection, where
// its registration stands and what the panel did with it. The objects only read the
// record and note on it, or in the pending command, what the panel asked for; the set
// (tray_items) acts on those notes after the message is dispatched.
#ifndef MORVAINE_TRAY_ITEM_H
#define MORVAINE_TRAY_ITEM_H

#include <cstdint>
#include <systemd/sd-bus.h>

#include "icon_set.h"

const char WATCHER_NAME[] = "org.kde.StatusNotifierWatcher";
const char WATCHER_PATH[] = "/StatusNotifierWatcher";
const char ITEM_PATH[] = "/StatusNotifierItem";
const char MENU_PATH[] = "/MenuBar";

struct TrayItem {
    sd_bus *bus;              // the item's own connection; null while it is not shown
    sd_bus_slot *itemSlot;    // its StatusNotifierItem object, while exported
    sd_bus_slot *menuSlot;    // its menu object, exported with it
    sd_bus_slot *pendingCall; // its registration, while the watcher has not answered
    int role;                 // ICON_SPACER ... ICON_DAY
    int32_t imageId;          // the icon group it shows
    int quote;                // the quotation its menu shows, and its tip on a date item
    uint32_t menuRevision;    // the menu's layout revision, one up for each new quotation
    bool registered;          // the current watcher took it
    bool readByHost;          // the watcher's owner has read its properties
    bool menuReadByHost;      // ... and its menu object
    bool readByAny;           // any other connection has read its properties
    bool menuReadByAny;       // ... and its menu object
    bool readWaitOver;        // the wait for that read ran out
    // The object of the watcher that shows the item to the host's applet ("" while
    // unknown), whether the applet has added it, and whether the item announced itself
    // once more since (its attention picture is filled in from then on).
    char appletObject[64];
    bool addedByApplet;
    bool announcedAgain;
    bool menuOpen;            // the host said its menu opened, and not yet that it closed
};

// What a click asks for, carried out by the loop once the click's own message has
// been dispatched: a rebuild or the exit closes the connection the click came on.
// Later values win over earlier ones when one message asks for several.
enum ItemCommand {
    COMMAND_NONE,
    COMMAND_NEXT_QUOTE, // a click on a date item, or "Next quotation"
    COMMAND_REBUILD,    // "Regroup", or the spacer option changed
    COMMAND_EXIT
};
extern ItemCommand g_pendingCommand;

// The item whose menu asked for the pending rebuild or exit (null: none, or not a
// menu's click): a host may still call that menu once the click is answered.
extern TrayItem *g_commandMenuItem;

inline void RequestCommand(ItemCommand command)
{
    if (command > g_pendingCommand)
        g_pendingCommand = command;
}

// The menu's check item "Add BLANK to left of date": whether the set has the spacer.
extern int g_blankOption;

// The sizes of the pixmaps the items offer the current host (its row's, ended by 0).
extern const int *g_offeredPixmapSizes;
// 1 when the items' Title is their name alone on the current host (PanelHost).
extern int g_plainTitle;

// The unique name of the watcher's owner ("" while none): its reads of an item are
// the host's.
extern char g_watcherOwner[256];

#endif
