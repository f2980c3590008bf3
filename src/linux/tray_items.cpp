#include "tray_items.h"

#include <cstdio>
#include <cstring>

#include "calendar.h"
#include "event_loop.h"
#include "quote.h"
#include "resources.h"
#include "status_notifier_item.h"

sd_bus *g_bus = nullptr;
TrayItem g_items[ICON_LAST + 1];
int g_itemsShown = 0;
int g_blankOption = 0;
int g_watcherPresent = 0;
int g_waitingForHost = 0;
uint32_t g_retryDelayMs = 0;
int g_busFailed = 0;

// How long items wait for a new watcher's host before they register anyway: a watcher
// that never says so must still get them.
static const uint32_t HOST_WAIT_MS = 2000;

// The question to a new watcher whether a host has registered with it yet.
static sd_bus_slot *g_hostQuery = nullptr;

// Counts the items made in this run: each new item gets a name of its own, so a host
// never mixes up an item that went with the one that came in its place.
static unsigned g_itemSerial = 0;

const char *ItemTip(const TrayItem *item)
{
    if (item->role == ICON_SPACER)
        return BLANK_TIP_TEXT;
    return LoadResourceString(QuoteLineId(item->quote, item->role));
}

static bool CreateItem(int role, int quote)
{
    TrayItem *item = &g_items[role];
    memset(item, 0, sizeof *item);
    item->role = role;
    item->imageId = IconImageId(role);
    item->quote = quote;
    if (OpenItemConnection(item, ++g_itemSerial))
        return true;
    g_busFailed = 1;
    return false;
}

// Closing the connection takes the item's name off the bus; the watcher sees that and
// tells the hosts. A reply still waiting for the item is dropped with it.
static void CloseItem(TrayItem *item)
{
    item->pendingCall = sd_bus_slot_unref(item->pendingCall);
    item->bus = sd_bus_flush_close_unref(item->bus);
    item->registered = false;
}

// The timer also ends the wait for a new watcher's host; that wait goes on.
static void StopRetries()
{
    g_retryDelayMs = 0;
    if (g_waitingForHost == 0)
        ArmRetryTimer(0);
}

static void RegisterNextItem();

static int OnRegisterReply(sd_bus_message *reply, void *userdata, sd_bus_error *)
{
    TrayItem *item = (TrayItem *)userdata;
    item->pendingCall = sd_bus_slot_unref(item->pendingCall);
    if (!sd_bus_message_is_method_error(reply, nullptr)) {
        item->registered = true;
        RegisterNextItem();
        return 0;
    }
    // A watcher that is still starting, or busy, may refuse for a while: the same item
    // is tried again later, and the ones after it wait, so the order holds.
    if (g_retryDelayMs == 0) {
        const sd_bus_error *error = sd_bus_message_get_error(reply);
        fprintf(stderr, "morvaine: the panel refused an icon (%s); trying again\n",
                error != nullptr && error->name != nullptr ? error->name : "no reason given");
    }
    g_retryDelayMs = NextRetryDelayMs(g_retryDelayMs);
    ArmRetryTimer(g_retryDelayMs);
    return 0;
}

// The items register one at a time, in the add order, each once the watcher has
// answered for the one before: hosts that keep the registration order then show the
// spacer, weekday, month and day from left to right.
static void RegisterNextItem()
{
    if (g_watcherPresent == 0 || g_itemsShown == 0 || g_hostQuery != nullptr ||
        g_waitingForHost == 1)
        return;
    for (int role = ICON_FIRST; role <= ICON_LAST; role++) {
        TrayItem *item = &g_items[role];
        if (item->bus == nullptr || item->registered)
            continue;
        if (item->pendingCall != nullptr)
            return;
        int r = sd_bus_call_method_async(item->bus, &item->pendingCall, WATCHER_NAME,
                                         WATCHER_PATH, WATCHER_NAME,
                                         "RegisterStatusNotifierItem", OnRegisterReply, item,
                                         "s", item->serviceName);
        if (r < 0)
            g_busFailed = 1;
        return;
    }
    StopRetries(); // the watcher has them all
}

bool AddTrayItems()
{
    ComputeDateIconIds();
    bool ok = true;
    if (g_blankOption == 1)
        ok = CreateItem(ICON_SPACER, 0);
    int k = PickQuote();
    for (int role = ICON_WEEKDAY; role <= ICON_DAY && ok; role++)
        ok = CreateItem(role, k);
    g_itemsShown = 1;
    if (ok)
        RegisterNextItem();
    return ok;
}

void ShowNextQuote()
{
    if (g_itemsShown == 0)
        return;
    // The date is not recomputed: the items keep the date they were added with.
    int k = PickQuote();
    for (int role = ICON_WEEKDAY; role <= ICON_DAY; role++) {
        TrayItem *item = &g_items[role];
        item->quote = k;
        if (item->bus != nullptr)
            EmitNewToolTip(item);
    }
}

void RemoveTrayItems()
{
    if (g_itemsShown == 0)
        return;
    for (int role = ICON_FIRST; role <= ICON_LAST; role++)
        CloseItem(&g_items[role]);
    g_itemsShown = 0;
    StopRetries();
}

bool RebuildTrayItems()
{
    RemoveTrayItems();
    return AddTrayItems();
}

static int OnHostQueryReply(sd_bus_message *reply, void *, sd_bus_error *)
{
    g_hostQuery = sd_bus_slot_unref(g_hostQuery);
    // A watcher that cannot say is taken to have its host.
    int hostRegistered = 1;
    if (!sd_bus_message_is_method_error(reply, nullptr) &&
        sd_bus_message_read(reply, "v", "b", &hostRegistered) < 0)
        hostRegistered = 1;
    if (hostRegistered == 0) {
        g_waitingForHost = 1;
        ArmRetryTimer(HOST_WAIT_MS);
        return 0;
    }
    RegisterNextItem();
    return 0;
}

// A panel that starts may take the watcher's name before its host reads the list of
// items and listens for new ones (waybar does): an item registered in between is
// shown out of order, or not at all. So the items ask first, and wait for the host.
static void AskForHost()
{
    int r = sd_bus_call_method_async(g_bus, &g_hostQuery, WATCHER_NAME, WATCHER_PATH,
                                     "org.freedesktop.DBus.Properties", "Get", OnHostQueryReply,
                                     nullptr, "ss", WATCHER_NAME,
                                     "IsStatusNotifierHostRegistered");
    if (r < 0)
        g_busFailed = 1;
}

void OnHostRegistered()
{
    if (g_waitingForHost == 0)
        return;
    g_waitingForHost = 0;
    ArmRetryTimer(0);
    RegisterNextItem();
}

void OnWatcherOwnerChanged(bool present)
{
    // A new watcher knows none of the items: every one registers again, in order,
    // as it is (same name, picture and tip). Answers still due from the old one are
    // dropped.
    for (int role = ICON_FIRST; role <= ICON_LAST; role++) {
        TrayItem *item = &g_items[role];
        item->pendingCall = sd_bus_slot_unref(item->pendingCall);
        item->registered = false;
    }
    StopRetries();
    g_hostQuery = sd_bus_slot_unref(g_hostQuery);
    g_waitingForHost = 0;
    g_watcherPresent = present ? 1 : 0;
    if (present)
        AskForHost();
    else
        fprintf(stderr, "morvaine: waiting for a panel with a StatusNotifier tray\n");
}

void RetryRegistration()
{
    // The wait for a new watcher's host is over: its items register without it.
    g_waitingForHost = 0;
    RegisterNextItem();
}

int CollectItemBuses(sd_bus **buses)
{
    int count = 0;
    for (int role = ICON_FIRST; role <= ICON_LAST; role++)
        if (g_items[role].bus != nullptr)
            buses[count++] = g_items[role].bus;
    return count;
}
