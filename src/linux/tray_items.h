// The panel items: one StatusNotifierItem per icon of the set (the spacer when the
// option says so, then the weekday, month and day), each on its own bus connection,
// and their registration with the panel's StatusNotifierWatcher. Every change to what
// the panel shows goes through here.
#ifndef MORVAINE_TRAY_ITEMS_H
#define MORVAINE_TRAY_ITEMS_H

#include <cstdint>
#include <systemd/sd-bus.h>

#include "icon_set.h"

const char WATCHER_NAME[] = "org.kde.StatusNotifierWatcher";
const char WATCHER_PATH[] = "/StatusNotifierWatcher";
const char ITEM_PATH[] = "/StatusNotifierItem";
const char MENU_PATH[] = "/MenuBar";

struct TrayItem {
    sd_bus *bus;              // the item's own connection; null while it is not shown
    sd_bus_slot *pendingCall; // its registration, while the watcher has not answered
    int role;                 // ICON_SPACER ... ICON_DAY
    int32_t imageId;          // the icon group it shows
    int quote;                // the quotation whose line its tip shows; 0 on the spacer
    bool registered;          // the current watcher took it
    char serviceName[64];     // org.kde.StatusNotifierItem-<pid>-<n>
};

extern sd_bus *g_bus;        // the program's own connection: its name, the watcher's owner
extern TrayItem g_items[ICON_LAST + 1]; // by role; [0] unused
extern int g_itemsShown;     // 1 after an add, 0 after a remove
extern int g_blankOption;    // the menu's check item "Add BLANK to left of date"
extern int g_watcherPresent; // 1 while org.kde.StatusNotifierWatcher has an owner
extern int g_waitingForHost; // 1 while a new watcher has no host to show the items yet
extern uint32_t g_retryDelayMs; // the wait before the next registration attempt, 0: none

// 1 once a bus call failed in a way that ends the program (the bus is gone).
extern int g_busFailed;

// Add: today's date, the spacer when the option is set, the next quotation; the
// items are registered one after the other. False when the bus failed.
bool AddTrayItems();
// The next quotation on the three date items.
void ShowNextQuote();
// Every item gone from the bus (and so from the panel).
void RemoveTrayItems();
// Remove, then add: the set as the option now says, with today's date.
bool RebuildTrayItems();

// The watcher's name got a new owner (a panel started or restarted) or lost it.
void OnWatcherOwnerChanged(bool present);
// The watcher says that a host (the panel's tray) has registered with it.
void OnHostRegistered();
// The retry timer ran out: try the registrations again.
void RetryRegistration();

// The connections of the items shown, in the add order; returns how many.
int CollectItemBuses(sd_bus **buses);

// The tip of an item: its line of the quotation, or the spacer's fixed text.
const char *ItemTip(const TrayItem *item);

#endif
