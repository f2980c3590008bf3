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
uint32_t g_retryDelayMs = 0;
int g_busFailed = 0;
ItemCommand g_pendingCommand = COMMAND_NONE;
TrayItem *g_commandMenuItem = nullptr;
char g_watcherOwner[256] = "";
const int *g_offeredPixmapSizes = g_unknownPanelHost.pixmapSizes; // set with the host, before any item registers
int g_plainTitle = 0;    // likewise

// What the set waits for before its next registration: one thing at a time, each
// with the longest it may take on the one wait timer (the retry timer). A later value
// holds the set longer than an earlier one: a wait is entered only over a wait that
// holds less (EnterWait), so a wait that comes while a longer one runs neither ends it
// nor moves its timer. The set's own waits end with the set (RemoveTrayItems); those of
// the watcher (SET_WAIT_HOST_SIGNALS and up, but the old set's and the menu's) hold
// the next set too.
enum SetWait {
    SET_WAIT_NONE,         // the next item registers as soon as the one before allows
    SET_WAIT_READ,         // the host to read the item registered last (g_readWaitRole)
    SET_WAIT_REFUSAL,      // the watcher refused an item: it is tried again later
    SET_WAIT_HOST_SIGNALS, // a new host's signals to stop (then the set registers anew)
    SET_WAIT_HOST,         // a new watcher's host to register
    SET_WAIT_MENU_CLOSE,   // the host to close the menu a click that ends the set came from
    SET_WAIT_OLD_SET,      // the watcher to say that the old set's items have gone
    SET_WAIT_WATCHER       // a watcher, and its answers: which host it is, whether it has one
};
static SetWait g_setWait = SET_WAIT_NONE;

// How long items wait for a new watcher's host before they register anyway: a watcher
// that never says so must still get them.
static const uint32_t HOST_WAIT_MS = 2000;

// The questions to a new watcher (SET_WAIT_WATCHER until both are answered): whether
// a host has registered with it yet, and which process owns it (which host it is).
static sd_bus_slot *g_hostQuery = nullptr;
static sd_bus_slot *g_placementQuery = nullptr;
static bool g_watcherHasHost = true; // its answer to the first

// The current watcher's host (what it does with new items); decided once per owner.
static const PanelHost *g_panelHost = &g_unknownPanelHost;

// The item whose read by the host the next registration waits for (SET_WAIT_READ).
static int g_readWaitRole = 0;

// How long a click that replaces the set or ends the program waits for the host to
// close the menu it came from, when the host said it opened: GNOME's extension (48)
// sends "closed" a moment after "clicked", to the clicked item's connection.
static const uint32_t MENU_CLOSE_WAIT_MS = 500;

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
// When the first signal of the series came (0: none going on), and the last one. A
// series that comes while the set waits for more (the old set to go, a menu to close)
// holds the set once that wait is over, for what is left of it.
static uint64_t g_hostSignalsFromMs = 0;
static uint64_t g_lastHostSignalMs = 0;
static int g_registeredAnew = 0;

// The set waits for `wait` now, at most delayMs (0: until it is answered), unless it
// waits for something that holds it longer: false then, and that wait goes on.
static bool EnterWait(SetWait wait, uint32_t delayMs)
{
    if (wait < g_setWait)
        return false;
    g_setWait = wait;
    ArmRetryTimer(delayMs);
    return true;
}

// The wait that runs is over (its timer stopped with it).
static void EndWait()
{
    g_setWait = SET_WAIT_NONE;
    ArmRetryTimer(0);
}

// The wait is over if it is the one that runs.
static void LeaveWait(SetWait wait)
{
    if (g_setWait == wait)
        EndWait();
}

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
    // is tried again later, and the ones after it wait, so the order holds. A set
    // that waits for more (its menu to close before it goes, a new host's signals to
    // stop) is not tried again on its own: the end of that wait takes it on.
    uint32_t delayMs = NextRetryDelayMs(g_retryDelayMs);
    if (!EnterWait(SET_WAIT_REFUSAL, delayMs))
        return 0;
    if (g_retryDelayMs == 0) {
        const sd_bus_error *error = sd_bus_message_get_error(reply);
        fprintf(stderr, "morvaine: the panel refused an icon (%s); trying again\n",
                error != nullptr && error->name != nullptr ? error->name : "no reason given");
    }
    g_retryDelayMs = delayMs;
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
        if (g_readWaitRole == item->role)
            LeaveWait(SET_WAIT_READ);
        return true;
    }
    if (g_setWait != SET_WAIT_READ || g_readWaitRole != item->role) {
        g_readWaitRole = item->role;
        EnterWait(SET_WAIT_READ, waitMs);
    }
    return false;
}

// How long a new host's series of signals may still hold the set: until they have
// stopped for HOST_QUIET_MS, at most HOST_SETTLE_LONGEST_MS after the first. 0 when
// none goes on; a series that is over (also one that ended while the set waited for
// more) is forgotten.
static uint32_t HostSignalsLeftMs(uint64_t now)
{
    if (g_hostSignalsFromMs == 0)
        return 0;
    uint64_t quietAt = g_lastHostSignalMs + HOST_QUIET_MS;
    uint64_t longestAt = g_hostSignalsFromMs + HOST_SETTLE_LONGEST_MS;
    uint64_t endAt = quietAt < longestAt ? quietAt : longestAt;
    if (endAt > now)
        return (uint32_t)(endAt - now);
    g_hostSignalsFromMs = 0;
    return 0;
}

// The items register one at a time, in the order the host needs, each once the
// watcher has answered for the one before (and, where the host needs it, read it):
// the panel then shows the spacer, weekday, month and day from left to right. Each
// registers by its object path from its own connection, so the watcher knows it by
// that connection's unique name, which no other connection can take.
static void RegisterNextItem()
{
    if (g_itemsShown == 0 || g_setWait > SET_WAIT_READ)
        return;
    // A new host's signals that came while the set waited for more hold it for what
    // is left of them.
    uint32_t signalsLeftMs = HostSignalsLeftMs(MonotonicMs());
    if (signalsLeftMs > 0 && EnterWait(SET_WAIT_HOST_SIGNALS, signalsLeftMs))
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
    g_retryDelayMs = 0; // the watcher has them all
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
    // The set's own waits are over with it (midnight may come during a wait for a
    // menu of the set to close); those for the watcher and its host hold the next.
    g_commandMenuItem = nullptr;
    g_retryDelayMs = 0;
    if (g_setWait == SET_WAIT_READ || g_setWait == SET_WAIT_REFUSAL ||
        g_setWait == SET_WAIT_MENU_CLOSE || g_setWait == SET_WAIT_OLD_SET)
        EndWait();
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
    LeaveWait(SET_WAIT_OLD_SET);
    RegisterNextItem();
}

// The old set goes from the bus; the new one waits for the watcher to say so.
static void TakeAwayOldSet()
{
    NoteLeavingItems();
    RemoveTrayItems();
    if (g_leavingCount > 0)
        EnterWait(SET_WAIT_OLD_SET, OLD_SET_WAIT_MS);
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
    // The set is going: its registrations stop where they are. A set that waits for
    // a new watcher (which never knew that menu) goes at once.
    if (item->menuOpen && item->bus != nullptr &&
        (g_setWait == SET_WAIT_MENU_CLOSE || EnterWait(SET_WAIT_MENU_CLOSE, MENU_CLOSE_WAIT_MS)))
        return true;
    LeaveWait(SET_WAIT_MENU_CLOSE);
    g_commandMenuItem = nullptr;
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
    if (g_setWait != SET_WAIT_OLD_SET)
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

// Both questions to a new watcher answered: its items register, once its host has
// registered where it had none yet.
static void EndWatcherWait()
{
    if (g_hostQuery != nullptr || g_placementQuery != nullptr)
        return;
    LeaveWait(SET_WAIT_WATCHER);
    if (!g_watcherHasHost)
        EnterWait(SET_WAIT_HOST, HOST_WAIT_MS);
    RegisterNextItem();
}

static int OnHostQueryReply(sd_bus_message *reply, void *, sd_bus_error *)
{
    g_hostQuery = sd_bus_slot_unref(g_hostQuery);
    // A watcher that cannot say is taken to have its host.
    int hostRegistered = 1;
    if (!sd_bus_message_is_method_error(reply, nullptr) &&
        sd_bus_message_read(reply, "v", "b", &hostRegistered) < 0)
        hostRegistered = 1;
    g_watcherHasHost = hostRegistered != 0;
    EndWatcherWait();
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
    g_offeredPixmapSizes = host->pixmapSizes;
    g_plainTitle = host->plainTitle ? 1 : 0;
    EndWatcherWait();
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
// The host is known only once the watcher said which process it is: until then the
// row is the unknown host's.
static bool SettleNewHost()
{
    uint64_t now = MonotonicMs();
    if (g_lastHostSignalMs != 0 && now - g_lastHostSignalMs >= REGISTER_ANEW_RESET_MS)
        g_registeredAnew = 0;
    HostSignalsLeftMs(now); // the last series may have ended while the set waited for more
    g_lastHostSignalMs = now;
    if (!g_panelHost->registerAnewForNewHost || g_itemsShown == 0 ||
        g_registeredAnew >= REGISTER_ANEW_LIMIT)
        return false;
    if (g_hostSignalsFromMs == 0)
        g_hostSignalsFromMs = now;
    uint32_t leftMs = HostSignalsLeftMs(now);
    EnterWait(SET_WAIT_HOST_SIGNALS, leftMs == 0 ? 1 : leftMs);
    return true;
}

void OnHostRegistered()
{
    bool hostCame = g_setWait == SET_WAIT_HOST;
    LeaveWait(SET_WAIT_HOST);
    bool settling = SettleNewHost();
    if (hostCame || settling)
        RegisterNextItem();
}

// The new host's signals have stopped (or the longest wait for that is over). A set
// being replaced (its old items leaving, or a click's menu still open) holds them off
// and registers after the new host anyway; one the watcher has none of yet comes in
// turn as it is.
static void OnHostSignalsStopped()
{
    g_hostSignalsFromMs = 0;
    EndWait();
    if (g_itemsShown == 1 && SetIsRegistering()) {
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
    // The set now waits for the watcher, whatever it waited for before: a new watcher
    // never knew the old set that was leaving the old one, nor the menu that a click
    // came from (that click goes on at once), nor the hosts that registered with it.
    EndWait();
    EnterWait(SET_WAIT_WATCHER, 0);
    g_retryDelayMs = 0;
    g_leavingCount = 0;
    g_hostSignalsFromMs = 0;
    g_lastHostSignalMs = 0;
    g_registeredAnew = 0;
    g_hostQuery = sd_bus_slot_unref(g_hostQuery);
    g_placementQuery = sd_bus_slot_unref(g_placementQuery);
    g_watcherHasHost = true;
    g_panelHost = &g_unknownPanelHost;
    g_offeredPixmapSizes = g_unknownPanelHost.pixmapSizes;
    g_plainTitle = g_unknownPanelHost.plainTitle ? 1 : 0;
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
    switch (g_setWait) {
    case SET_WAIT_NONE:
    case SET_WAIT_WATCHER:
        return; // no timer runs for these
    case SET_WAIT_READ:
        // The host never read the item: the next one comes without it.
        g_items[g_readWaitRole].readWaitOver = true;
        break;
    case SET_WAIT_REFUSAL: // the refused item is tried again
    case SET_WAIT_HOST:    // the items register without a host
        break;
    case SET_WAIT_HOST_SIGNALS:
        OnHostSignalsStopped();
        return;
    case SET_WAIT_MENU_CLOSE:
        // The host never closed the menu: the command goes on.
        EndWait();
        g_commandMenuItem = nullptr;
        return;
    case SET_WAIT_OLD_SET:
        EndLeavingWait(); // the watcher never said the old set went
        return;
    }
    EndWait();
    RegisterNextItem();
}

void ContinueRegistration()
{
    if (g_setWait == SET_WAIT_READ && HostHasRead(&g_items[g_readWaitRole]))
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
