// The panel items: one StatusNotifierItem per icon of the set (the spacer when the
// option says so, then the weekday, month and day), each on its own bus connection,
// and their registration with the panel's StatusNotifierWatcher, in the order and at
// the pace the panel's host needs. Every change to what the panel shows goes through
// here; the items' objects only note what the panel asked for (tray_item.h).
#ifndef MORVAINE_TRAY_ITEMS_H
#define MORVAINE_TRAY_ITEMS_H

#include <cstdint>
#include <systemd/sd-bus.h>

#include "tray_item.h"

extern sd_bus *g_bus;        // the program's own connection: its name, the watcher's owner
extern TrayItem g_items[ICON_LAST + 1]; // by role; [0] unused
extern int g_itemsShown;     // 1 after an add, 0 after a remove
extern uint32_t g_retryDelayMs; // the last wait before a refused item was tried again, 0: none

// 1 once a bus call failed in a way that ends the program (the bus is gone).
extern int g_busFailed;

// Add: today's date, the spacer when the option is set, the next quotation; the
// items are registered one after the other. False when the bus failed.
bool AddTrayItems();
// The next quotation on the three date items' tips and in every item's menu.
void ShowNextQuote();
// Every item gone from the bus (and so from the panel).
void RemoveTrayItems();
// Remove, then add: the set as the option now says, with today's date. The new set
// registers once the watcher has said the old one has gone (or after at most a
// second), so the panel never shows both.
bool RebuildTrayItems();
// Whether a menu click's rebuild or exit waits (true) because the host said the menu
// opened and may still call it (its "closed"); the wait is bounded. False: go on.
bool HoldForMenuClose();

// The watcher's name got a new owner (a panel started or restarted; owner is its
// unique name) or lost it (owner "").
void OnWatcherOwnerChanged(const char *owner);
// The watcher says that a host (the panel's tray) has registered with it.
void OnHostRegistered();
// The watcher says that the item it lists as entry has gone.
void OnItemUnregistered(const char *entry);
// The watcher (sender: its unique name) says of an object at path under which it
// shows an item to the host's applet (XApp's org.x.StatusIcon): its new Name (null
// when the news does not name it) and whether the applet has sized it, which the
// applet does when it adds it.
void OnAppletObjectChanged(const char *sender, const char *path, const char *name, bool sized);
// ... that the object is gone.
void OnAppletObjectRemoved(const char *sender, const char *path);
// The retry timer ran out: what the set waited for is over (the longest wait for it
// ran out), and the registrations go on.
void RetryRegistration();
// A message was dispatched: a registration that waited for the host to read the item
// before goes on once it has.
void ContinueRegistration();

// The connections of the items shown, in the add order; returns how many.
int CollectItemBuses(sd_bus **buses);

#endif
