// The items' menu, a com.canonical.dbusmenu object that the panel draws: "Next
// quotation", the spacer option as a check item, "Regroup" and "Exit".
#ifndef MORVAINE_DBUS_MENU_H
#define MORVAINE_DBUS_MENU_H

#include "tray_items.h"

// The menu's entries, by their dbusmenu ids (0 is the root).
enum MenuEntry {
    MENU_ROOT = 0,
    MENU_NEXT_QUOTE = 1,
    MENU_ADD_BLANK = 2,
    MENU_REGROUP = 3,
    MENU_SEPARATOR = 4,
    MENU_EXIT = 5
};

// What a menu click asks for and what cannot be done while the click's own message
// is being dispatched: each of them closes the connection it came on. The loop
// carries it out after the dispatch.
enum MenuCommand {
    COMMAND_NONE,
    COMMAND_REBUILD, // "Regroup", or the spacer option changed
    COMMAND_EXIT
};
extern MenuCommand g_pendingCommand;

// Exports the menu on the item's connection.
int AddMenuObject(TrayItem *item);

#endif
