#include "tray_items.h"

#include <cstdio>
#include <cstring>

#include "calendar.h"
#include "dbus_menu.h"
#include "event_loop.h"
#include "panel_host.h"
#include "quote.h"
#include "status_notifier_item.h"

sd_bus *g_bus = nullptr;
TrayItem g_items[ICON_LAST + 1];
int g_itemsShown = 0;
int g_blankOption = 0;
int g_waitingForHost = 0;
uint32_t g_retryDelayMs = 0;
int g_busFailed = 0;
ItemCommand g_pendingCommand = COMMAND_NONE;
TrayItem *g_commandMenuItem = nullptr;
char g_watcherOwner[256] = "";
int g_largestPixmap = 0; // set with the host, before any item registers

// How long items wait for a new watcher's host before they register anyway: a watcher
// that never says so must still get them.
static const uint32_t HOST_WAIT_MS = 2000;

// The questions to a new watcher: whether a host has registered with it yet, and
// which process owns it (which host it is).
static sd_bus_slot *g_hostQuery = nullptr;
static sd_bus_slot *g_placementQuery = nullptr;

// The current watcher's host (what it does with new items); decided once per owner.
static const PanelHost *g_panelHost = &g_unknownPanelHost;

// The item whose read by the host the next registration waits for (0: none), with the
// retry timer running for the longest wait.
static int g_readWaitRole = 0;

// How long a click that replaces the set or ends the program waits for the host to
// close the menu it came from, when the host said it opened: GNOME's extension (48)
// sends "closed" a moment after "clicked", to the clicked item's connection.
static const uint32_t MENU_CLOSE_WAIT_MS = 500;
// 1 while that wait runs (on the retry timer), 2 once it ran out.
static int g_menuCloseWait = 0;

// How long a new set waits for the watcher to say that the old one has gone:
// GNOME's extension keeps a vanished item for half a second, and a new set registered
// before then stands beside the old. A watcher that never says so costs this wait.
static const uint32_t OLD_SET_WAIT_MS = 1000;
// The unique names of the old set's connections that the watcher had taken and has
// not yet said are gone (""), by role; the new set registers once none is left.
static char g_leavingNames[ICON_LAST + 1][256];
static int g_leavingCount = 0;

// A host that registers while the set is (being) registered, on a host whose row
// says so, gets the set registered anew, once its watcher's signals have stopped for
// HOST_QUIET_MS (budgie-daemon says StatusNotifierHostRegistered again for every host
// that registered with it before, one after the other), or HOST_SETTLE_LONGEST_MS
// after the first of them, whichever comes first. A host that keeps signalling costs
// at most REGISTER_ANEW_LIMIT such registrations; the count starts again once its
// signals have stopped for REGISTER_ANEW_RESET_MS, or with a new watcher.
static const uint32_t HOST_QUIET_MS = 300;
static const uint32_t HOST_SETTLE_LONGEST_MS = 1500;
static const int REGISTER_ANEW_LIMIT = 3;
static const uint64_t REGISTER_ANEW_RESET_MS = 30000;
// When the first signal of the series came (0: no wait running), and the last one.
static uint64_t g_hostSettleStartMs = 0;
static uint64_t g_lastHostSignalMs = 0;
static int g_registeredAnew = 0;

static bool CreateItem(int role, int32_t imageId, int quote)
{
    TrayItem *item = &g_items[role];
    memset(item, 0, sizeof *item);
    item->role = role;
    item->imageId = imageId;
    item->quote = quote;
    item->menuRevision = 1;
    int r = OpenItemConnection(item);
    if (r >= 0)
        return true;
    fprintf(stderr, "morvaine: cannot put an item on the session bus: %s\n", strerror(-r));
    item->bus = sd_bus_flush_close_unref(item->bus);
    g_busFailed = 1;
    return false;
}

// Closing the connection takes the item off the bus; the watcher sees its unique name
// go and tells the hosts. A reply still waiting for the item is dropped with it.
static void CloseItem(TrayItem *item)
{
    item->pendingCall = sd_bus_slot_unref(item->pendingCall);
    UnexportItemObjects(item);
    item->bus = sd_bus_flush_close_unref(item->bus);
    item->registered = false;
}

// The timer also ends the wait for a new watcher's host; that wait goes on.
static void StopRetries()
{
    g_retryDelayMs = 0;
    g_readWaitRole = 0;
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
    // A set that is going is not tried again.
    if (g_menuCloseWait != 0)
        return 0;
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

// Whether the host has read of the item what the next registration waits for.
static bool HostHasRead(const TrayItem *item)
{
    bool any = g_panelHost->anyReader;
    switch (g_panelHost->awaitedRead) {
    case READ_ITEM:
        return any ? item->readByAny : item->readByHost;
    case READ_MENU:
        return any ? item->menuReadByAny : item->menuReadByHost;
    case READ_APPLET_ADDED:
        return item->addedByApplet;
    case READ_NOTHING:
        break;
    }
    return true;
}

// Whether the next item may register after this one, which the watcher took: at once
// on most hosts; on a host that must first have read it (its properties, or its
// menu), only after that read, or after the longest wait for it.
static bool HostIsDoneWith(TrayItem *item)
{
    uint32_t waitMs = g_panelHost->readWaitMs;
    if (waitMs == 0 || HostHasRead(item) || item->readWaitOver) {
        if (g_readWaitRole == item->role) {
            g_readWaitRole = 0;
            ArmRetryTimer(0);
        }
        return true;
    }
    if (g_readWaitRole != item->role) {
        g_readWaitRole = item->role;
        ArmRetryTimer(waitMs);
    }
    return false;
}

// The items register one at a time, in the order the host needs, each once the
// watcher has answered for the one before (and, where the host needs it, read it):
// the panel then shows the spacer, weekday, month and day from left to right. Each
// registers by its object path from its own connection, so the watcher knows it by
// that connection's unique name, which no other connection can take.
static void RegisterNextItem()
{
    if (g_watcherOwner[0] == '\0' || g_itemsShown == 0 || g_hostQuery != nullptr ||
        g_placementQuery != nullptr || g_waitingForHost == 1 || g_leavingCount > 0 ||
        g_menuCloseWait != 0 || g_hostSettleStartMs != 0)
        return;
    int order[ICON_LAST];
    int count = RegistrationOrder(g_panelHost->placement, order);
    for (int i = 0; i < count; i++) {
        TrayItem *item = &g_items[order[i]];
        if (item->bus == nullptr)
            continue;
        if (item->registered) {
            if (!HostIsDoneWith(item))
                return;
            continue;
        }
        if (item->pendingCall != nullptr)
            return;
        int r = ExportItemObjects(item);
        if (r >= 0)
            r = sd_bus_call_method_async(item->bus, &item->pendingCall, WATCHER_NAME,
                                         WATCHER_PATH, WATCHER_NAME,
                                         "RegisterStatusNotifierItem", OnRegisterReply,
                                         item, "s", ITEM_PATH);
        if (r < 0)
            g_busFailed = 1;
        return;
    }
    StopRetries(); // the watcher has them all
}

// Puts the items of the roles that have a picture (imageIds[role] != 0) on the bus,
// each with its picture and the quotation, and registers them.
static bool OpenSet(const int32_t imageIds[ICON_LAST + 1], int quote)
{
    bool ok = true;
    for (int role = ICON_FIRST; role <= ICON_LAST && ok; role++)
        if (imageIds[role] != 0)
            ok = CreateItem(role, imageIds[role], quote);
    g_itemsShown = 1;
    if (ok)
        RegisterNextItem();
    return ok;
}

bool AddTrayItems()
{
    ComputeDateIconIds();
    int32_t imageIds[ICON_LAST + 1] = {};
    for (int role = ICON_FIRST; role <= ICON_LAST; role++)
        if (role != ICON_SPACER || g_blankOption == 1)
            imageIds[role] = IconImageId(role);
    return OpenSet(imageIds, PickQuote());
}

void ShowNextQuote()
{
    if (g_itemsShown == 0)
        return;
    // The date is not recomputed: the items keep the date they were added with.
    int k = PickQuote();
    for (int role = ICON_FIRST; role <= ICON_LAST; role++) {
        TrayItem *item = &g_items[role];
        if (item->bus == nullptr)
            continue;
        item->quote = k;
        if (role != ICON_SPACER)
            EmitNewToolTip(item);
        EmitNewMenuQuote(item);
    }
}

void RemoveTrayItems()
{
    if (g_itemsShown == 0)
        return;
    for (int role = ICON_FIRST; role <= ICON_LAST; role++)
        CloseItem(&g_items[role]);
    g_itemsShown = 0;
    // A wait for the host to close a menu of the set is over with the set (midnight
    // may come during it).
    g_commandMenuItem = nullptr;
    g_menuCloseWait = 0;
    StopRetries();
}

// The old set's items that the watcher took are noted before their connections close:
// the new set waits until the watcher has said each is gone, or the wait ran out.
static void NoteLeavingItems()
{
    g_leavingCount = 0;
    for (int role = ICON_FIRST; role <= ICON_LAST; role++) {
        g_leavingNames[role][0] = '\0';
        const char *unique = nullptr;
        TrayItem *item = &g_items[role];
        if (item->bus != nullptr && item->registered &&
            sd_bus_get_unique_name(item->bus, &unique) >= 0) {
            snprintf(g_leavingNames[role], sizeof g_leavingNames[role], "%s", unique);
            g_leavingCount++;
        }
    }
}

static void EndLeavingWait()
{
    g_leavingCount = 0;
    for (int role = ICON_FIRST; role <= ICON_LAST; role++)
        g_leavingNames[role][0] = '\0';
    ArmRetryTimer(0);
    RegisterNextItem();
}

// The old set goes from the bus; the new one waits for the watcher to say so.
static void TakeAwayOldSet()
{
    NoteLeavingItems();
    RemoveTrayItems();
    if (g_leavingCount > 0)
        ArmRetryTimer(OLD_SET_WAIT_MS);
}

bool RebuildTrayItems()
{
    TakeAwayOldSet();
    return AddTrayItems();
}

// The same set again, as new items: each picture and the quotation as they were (a
// host that came anew is no reason for another quotation or date).
static void RegisterSetAnew()
{
    int32_t imageIds[ICON_LAST + 1] = {};
    int quote = 0;
    for (int role = ICON_FIRST; role <= ICON_LAST; role++) {
        if (g_items[role].bus != nullptr) {
            imageIds[role] = g_items[role].imageId;
            quote = g_items[role].quote;
        }
    }
    TakeAwayOldSet();
    OpenSet(imageIds, quote);
}

bool HoldForMenuClose()
{
    TrayItem *item = g_commandMenuItem;
    if (item == nullptr)
        return false;
    if (item->menuOpen && item->bus != nullptr && g_menuCloseWait != 2) {
        if (g_menuCloseWait == 0) {
            // The set is going: its registrations stop where they are.
            StopRetries();
            g_menuCloseWait = 1;
            ArmRetryTimer(MENU_CLOSE_WAIT_MS);
        }
        return true;
    }
    if (g_menuCloseWait == 1)
        ArmRetryTimer(0);
    g_menuCloseWait = 0;
    g_commandMenuItem = nullptr;
    // The wait for a new watcher's host shared the timer with it.
    if (g_waitingForHost == 1)
        ArmRetryTimer(HOST_WAIT_MS);
    return false;
}

// Objects of the watcher's that the applet sized before a Name said whose they are
// (the applet may add an object the moment it appears); a few are kept, the oldest
// giving way.
static const int SIZED_UNNAMED_KEPT = 8;
static char g_sizedUnnamed[SIZED_UNNAMED_KEPT][sizeof g_items[0].appletObject];
static int g_sizedUnnamedNext = 0;

static void ForgetAppletObjects()
{
    memset(g_sizedUnnamed, 0, sizeof g_sizedUnnamed);
    g_sizedUnnamedNext = 0;
}

// Takes path out of the sized objects kept; whether it was there.
static bool TakeSizedUnnamed(const char *path)
{
    for (int i = 0; i < SIZED_UNNAMED_KEPT; i++) {
        if (strcmp(g_sizedUnnamed[i], path) == 0) {
            g_sizedUnnamed[i][0] = '\0';
            return true;
        }
    }
    return false;
}

static TrayItem *ItemOfAppletObject(const char *path)
{
    for (int role = ICON_FIRST; role <= ICON_LAST; role++)
        if (g_items[role].bus != nullptr && strcmp(g_items[role].appletObject, path) == 0)
            return &g_items[role];
    return nullptr;
}

// The item the set registers first: the one whose news reached an applet whose view
// of the watcher was still being built.
static bool IsFirstOfSet(const TrayItem *item)
{
    int order[ICON_LAST];
    int count = RegistrationOrder(g_panelHost->placement, order);
    for (int i = 0; i < count; i++)
        if (g_items[order[i]].bus != nullptr)
            return &g_items[order[i]] == item;
    return false;
}

// The applet has added the item: the next may register, and the first of the set
// announces itself once more where the host's row says so. Once per item and watcher:
// the applet sets the size again when its panel changes, and clicks change nothing.
static void OnAddedByApplet(TrayItem *item)
{
    if (item->addedByApplet)
        return;
    item->addedByApplet = true;
    if (g_panelHost->announceFirstAgain && !item->announcedAgain && IsFirstOfSet(item))
        AnnounceItemAgain(item);
}

void OnAppletObjectChanged(const char *sender, const char *path, const char *name, bool sized)
{
    if (strcmp(sender, g_watcherOwner) != 0 || strlen(path) >= sizeof g_items[0].appletObject)
        return;
    TrayItem *item = nullptr;
    // The watcher renames the object as it learns the item (unique name, then title):
    // each Name ties it anew.
    if (name != nullptr) {
        for (int role = ICON_FIRST; role <= ICON_LAST && item == nullptr; role++)
            if (g_items[role].bus != nullptr && IsAppletNameOf(&g_items[role], name))
                item = &g_items[role];
        if (item != nullptr) {
            snprintf(item->appletObject, sizeof item->appletObject, "%s", path);
            sized = TakeSizedUnnamed(path) || sized;
        }
    }
    if (item == nullptr)
        item = ItemOfAppletObject(path);
    if (!sized)
        return;
    if (item == nullptr) {
        if (name == nullptr && !TakeSizedUnnamed(path)) {
            snprintf(g_sizedUnnamed[g_sizedUnnamedNext], sizeof g_sizedUnnamed[0], "%s", path);
            g_sizedUnnamedNext = (g_sizedUnnamedNext + 1) % SIZED_UNNAMED_KEPT;
        }
        return;
    }
    OnAddedByApplet(item);
}

void OnAppletObjectRemoved(const char *sender, const char *path)
{
    if (strcmp(sender, g_watcherOwner) != 0)
        return;
    TakeSizedUnnamed(path);
    TrayItem *item = ItemOfAppletObject(path);
    if (item != nullptr)
        item->appletObject[0] = '\0';
}

// An entry of the watcher's list names the item by its connection's unique name,
// alone or followed by its object path (":1.N", ":1.N/StatusNotifierItem",
// ":1.N@/StatusNotifierItem", as the different watchers write it).
static bool EntryNames(const char *entry, const char *unique)
{
    size_t length = strlen(unique);
    return strncmp(entry, unique, length) == 0 &&
           (entry[length] == '\0' || entry[length] == '/' || entry[length] == '@');
}

void OnItemUnregistered(const char *entry)
{
    if (g_leavingCount == 0)
        return;
    for (int role = ICON_FIRST; role <= ICON_LAST; role++) {
        if (g_leavingNames[role][0] != '\0' && EntryNames(entry, g_leavingNames[role])) {
            g_leavingNames[role][0] = '\0';
            if (--g_leavingCount == 0)
                EndLeavingWait();
            return;
        }
    }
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

static int OnPlacementQueryReply(sd_bus_message *reply, void *, sd_bus_error *)
{
    g_placementQuery = sd_bus_slot_unref(g_placementQuery);
    // A bus that cannot say which process owns the watcher (one in another PID
    // namespace cannot), or a process that cannot be read, leaves the host unknown:
    // the items come in the add order, which most hosts keep.
    uint32_t pid = 0;
    const PanelHost *host = nullptr;
    if (!sd_bus_message_is_method_error(reply, nullptr) &&
        sd_bus_message_read(reply, "u", &pid) >= 0 && pid != 0)
        host = PanelHostOfProcess((pid_t)pid);
    if (host == nullptr) {
        const sd_bus_error *error = sd_bus_message_get_error(reply);
        fprintf(stderr, "morvaine: cannot tell which panel this is (%s); the icons come in "
                        "their own order\n",
                error != nullptr && error->name != nullptr ? error->name : "its process cannot be read");
        host = &g_unknownPanelHost;
    }
    g_panelHost = host;
    g_largestPixmap = host->largestPixmap;
    RegisterNextItem();
    return 0;
}

// Which host the watcher belongs to, from the process that owns its name.
static void AskForPlacement()
{
    int r = sd_bus_call_method_async(g_bus, &g_placementQuery, "org.freedesktop.DBus",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetConnectionUnixProcessID", OnPlacementQueryReply, nullptr,
                                     "s", g_watcherOwner);
    if (r < 0)
        g_busFailed = 1;
}

// Whether the watcher has taken an item of the set, or is being asked to.
static bool SetIsRegistering()
{
    for (int role = ICON_FIRST; role <= ICON_LAST; role++)
        if (g_items[role].registered || g_items[role].pendingCall != nullptr)
            return true;
    return false;
}

// On a host whose row says so, a new host's registration holds the set's own until
// the watcher's signals have stopped; false when the program goes on as on any host.
static bool SettleNewHost()
{
    uint64_t now = MonotonicMs();
    if (g_lastHostSignalMs != 0 && now - g_lastHostSignalMs >= REGISTER_ANEW_RESET_MS)
        g_registeredAnew = 0;
    g_lastHostSignalMs = now;
    if (!g_panelHost->registerAnewForNewHost || g_itemsShown == 0 ||
        g_registeredAnew >= REGISTER_ANEW_LIMIT || g_placementQuery != nullptr)
        return false;
    if (g_hostSettleStartMs == 0)
        g_hostSettleStartMs = now;
    uint64_t waited = now - g_hostSettleStartMs;
    uint64_t left = waited < HOST_SETTLE_LONGEST_MS ? HOST_SETTLE_LONGEST_MS - waited : 0;
    ArmSettleTimer(left < HOST_QUIET_MS ? (left == 0 ? 1 : (uint32_t)left) : HOST_QUIET_MS);
    return true;
}

void OnHostRegistered()
{
    bool settling = SettleNewHost();
    if (g_waitingForHost == 0 && !settling)
        return;
    if (g_waitingForHost == 1) {
        g_waitingForHost = 0;
        ArmRetryTimer(0);
    }
    RegisterNextItem();
}

void OnHostSettled()
{
    if (g_hostSettleStartMs == 0)
        return;
    g_hostSettleStartMs = 0;
    // A set being replaced (its old items leaving, or a click's menu still open)
    // registers after the new host anyway; one the watcher has none of yet comes in
    // turn as it is.
    if (g_itemsShown == 1 && g_leavingCount == 0 && g_commandMenuItem == nullptr &&
        SetIsRegistering()) {
        g_registeredAnew++;
        RegisterSetAnew();
        return;
    }
    RegisterNextItem();
}

void OnWatcherOwnerChanged(const char *owner)
{
    // A new watcher knows none of the items: every one registers again, in order,
    // as it is (same connection, picture and tip). Answers still due from the old one
    // are dropped, and its reads no longer count.
    // Their objects leave the bus until each registers again: the new watcher may look
    // for items on the bus as it starts (ExportItemObjects).
    for (int role = ICON_FIRST; role <= ICON_LAST; role++) {
        TrayItem *item = &g_items[role];
        item->pendingCall = sd_bus_slot_unref(item->pendingCall);
        if (item->bus != nullptr)
            UnexportItemObjects(item);
        item->registered = false;
        item->readByHost = false;
        item->menuReadByHost = false;
        item->readByAny = false;
        item->menuReadByAny = false;
        item->readWaitOver = false;
        // The new watcher shows the items to its applet anew; the first one's
        // announcement must again be news to it.
        item->appletObject[0] = '\0';
        item->addedByApplet = false;
        item->announcedAgain = false;
    }
    ForgetAppletObjects();
    // A new watcher never knew the old set that was leaving the old one, nor the menu
    // that a click came from.
    g_leavingCount = 0;
    if (g_menuCloseWait == 1)
        g_menuCloseWait = 2;
    StopRetries();
    // Nor the hosts that registered with the old one.
    g_hostSettleStartMs = 0;
    g_lastHostSignalMs = 0;
    g_registeredAnew = 0;
    ArmSettleTimer(0);
    g_hostQuery = sd_bus_slot_unref(g_hostQuery);
    g_placementQuery = sd_bus_slot_unref(g_placementQuery);
    g_panelHost = &g_unknownPanelHost;
    g_largestPixmap = g_unknownPanelHost.largestPixmap;
    g_waitingForHost = 0;
    snprintf(g_watcherOwner, sizeof g_watcherOwner, "%s", owner);
    if (g_watcherOwner[0] != '\0') {
        AskForPlacement();
        AskForHost();
    } else {
        fprintf(stderr, "morvaine: waiting for a panel with a StatusNotifier tray\n");
    }
}

void RetryRegistration()
{
    if (g_menuCloseWait == 1) {
        g_menuCloseWait = 2; // the host never closed the menu: the command goes on
        return;
    }
    if (g_leavingCount > 0) {
        EndLeavingWait(); // the watcher never said the old set went
        return;
    }
    // The wait for a new watcher's host is over: its items register without it. A
    // wait for the host to read an item is over too: the next one comes without it.
    g_waitingForHost = 0;
    if (g_readWaitRole != 0) {
        g_items[g_readWaitRole].readWaitOver = true;
        g_readWaitRole = 0;
    }
    RegisterNextItem();
}

void ContinueRegistration()
{
    if (g_readWaitRole != 0 && HostHasRead(&g_items[g_readWaitRole]))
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
