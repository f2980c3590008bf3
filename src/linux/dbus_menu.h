// The items' menu, a com.canonical.dbusmenu object that the panel draws: the current
// quotation, line by line, then "Next quotation", the spacer option as a check item,
// "Regroup" and "Exit". Its clicks become the pending command.
#ifndef MORVAINE_DBUS_MENU_H
#define MORVAINE_DBUS_MENU_H

#include "tray_item.h"

// The menu's entries, by their dbusmenu ids (0 is the root). The ids of the four
// commands were there before the quotation: hosts and scripts that click by id keep
// working.
enum MenuEntry {
    MENU_ROOT = 0,
    MENU_NEXT_QUOTE = 1,
    MENU_ADD_BLANK = 2,
    MENU_REGROUP = 3,
    MENU_SEPARATOR = 4,
    MENU_EXIT = 5,
    MENU_QUOTE_LINE_1 = 6, // the quotation's three lines, as the date items carry them
    MENU_QUOTE_LINE_2 = 7,
    MENU_QUOTE_LINE_3 = 8,
    MENU_QUOTE_SEPARATOR = 9
};

// Exports the menu on the item's connection (item->menuSlot; unref'd, it is gone).
int AddMenuObject(TrayItem *item);

// Tells the panel that the menu shows another quotation now: the lines' new labels,
// and a new layout revision.
void EmitNewMenuQuote(TrayItem *item);

#endif
