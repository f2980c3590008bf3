// A StatusNotifier watcher and host of our own, on a bus the test chooses: what a
// panel does with Morvaine's items, reduced to what can be checked. The watcher owns
// org.kde.StatusNotifierWatcher on a connection of its own (so a test can end it and
// start another, as a panel restart does) and records every RegisterStatusNotifierItem
// call: who sent it, for which item, when, and whether it was refused. It takes an
// item by bus name (a well-known or unique name: the object at /StatusNotifierItem),
// by object path (on the caller's connection) or as "name/path", and lists it in the
// form the test chooses, as different panels do. It can also read each item itself,
// as GNOME's shell, which is watcher and host in one, does. The host's connection
// stays for the whole test: it reads the items' properties, calls their methods and
// their menus, and records their signals and every NameOwnerChanged.
//
// Nothing here runs by itself: the test pumps both connections (PumpUntil) while it
// waits for a condition, which is when calls are answered and signals recorded.
#ifndef MORVAINE_SNI_HOST_H
#define MORVAINE_SNI_HOST_H

#include <systemd/sd-bus.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

extern const char kWatcherName[];     // org.kde.StatusNotifierWatcher
extern const char kWatcherPath[];     // /StatusNotifierWatcher
extern const char kItemInterface[];   // org.kde.StatusNotifierItem
extern const char kItemPath[];        // /StatusNotifierItem
extern const char kMenuInterface[];   // com.canonical.dbusmenu
extern const char kMenuPath[];        // /MenuBar

struct RegisterCall {
    std::string sender;        // unique name of the connection that called
    std::string argument;      // what it registered: a bus name, an object path, or both
    std::string service;       // the item's bus name: the sender's for an object path
    std::string path;          // the item's object path
    std::string serviceOwner;  // owner of that name when the call arrived ("" if none)
    int64_t atUsec = 0;        // CLOCK_MONOTONIC
    int64_t wallUsec = 0;      // CLOCK_REALTIME
    bool refused = false;
    int repliesOutstanding = 0; // earlier registrations not yet answered when it came
    int watcherGeneration = 0;  // which watcher took the call (1 = the first started)
};

struct OwnerChange {
    std::string name, oldOwner, newOwner;
    int64_t atUsec = 0;
};

struct BusValue;

struct ItemSignal {
    std::string sender, path, interface, member;
    int64_t atUsec = 0;
    // ItemsPropertiesUpdated: the changed properties, by menu entry id.
    std::vector<std::pair<int32_t, std::map<std::string, BusValue>>> changed;
    // LayoutUpdated: the new revision and the entry whose part of the layout changed
    // (-1 both when the signal did not carry them as "ui").
    int64_t revision = -1, parent = -1;
};

// A registration whose answer the watcher sends later (replyDelayMs).
struct HeldReply {
    sd_bus_message *call = nullptr;
    int64_t dueUsec = 0;
    bool refused = false;
    std::string sender, service, path;
    int watcherGeneration = 0;   // the watcher that holds it
};

// How the watcher lists an item in RegisteredStatusNotifierItems and in
// StatusNotifierItemRegistered.
enum ListForm {
    LIST_AS_REGISTERED, // a bus name as given; an object path after the sender's name
    LIST_SERVICE,       // the bus name alone (the object at /StatusNotifierItem)
    LIST_SLASH_PATH,    // ":1.N/StatusNotifierItem" (Plasma's kded, xfce4-panel)
    LIST_AT_PATH        // ":1.N@/StatusNotifierItem" (GNOME's extension)
};

// Each form, named, with what its entry for an item registered by the object path
// /StatusNotifierItem holds after the connection's unique name: for tables of cases.
struct ListFormCase {
    const char *name;
    ListForm form;
    const char *shape;
};
extern const ListFormCase kListForms[4];

void PrintTo(const ListFormCase &c, std::ostream *os);

// A read of an item's properties by the watcher's own connection (watcherReadsAfterMs).
struct WatcherRead {
    std::string service, path;   // the item's, or its menu's path
    int64_t dueUsec = 0;
    int64_t sentUsec = 0;      // 0 while not sent, -1 if its watcher ended first
    int64_t answeredUsec = 0;  // 0 while not answered
    bool ok = false;
};

// An item object that the watcher's search of the bus found (scanOnStart).
struct ScanFind {
    std::string service;       // the unique name of the connection that exports it
    int64_t atUsec = 0;
    bool registeredBefore = false; // the watcher had its registration when it found it
    int watcherGeneration = 0;
};

// An item that vanished and that the watcher still lists (unregisterAfterMs).
struct PendingForget {
    std::string service;
    int64_t dueUsec = 0;
    int watcherGeneration = 0;
};

// An object of XApp's watcher (Cinnamon's) through which its applet shows one item
// (xappObjects): /org/x/StatusIcon/Icon_N, interface org.x.StatusIcon.
struct XappObject {
    std::string service;       // the item's bus name
    std::string path;
    int watcherGeneration = 0;
    int64_t shownUsec = 0;     // InterfacesAdded (empty), then Name = the unique name
    int64_t sizeDueUsec = 0;   // when the applet sizes it (0: never)
    int64_t sizedUsec = 0;     // the watcher's PropertiesChanged of IconSize, 0: not yet
    int64_t fillDueUsec = 0;   // when the watcher reads the item's Title
    int64_t filledUsec = 0;    // PropertiesChanged of Name (Title lowercased), IconName
    bool fillAsked = false;
    bool named = false;        // Name = the unique name sent (after the sizing, in
                               // appletSizesBeforeName)
};

// An answer that comes later: filled in while PumpUntil runs.
struct AsyncCall {
    bool done = false;
    bool isError = false;
    std::string errorName;
};

struct SniHost {
    std::string address;
    sd_bus *client = nullptr;   // the host: calls, signals, NameOwnerChanged
    sd_bus *watcher = nullptr;  // owner of org.kde.StatusNotifierWatcher; null while none
    int watcherGeneration = 0;

    std::vector<RegisterCall> calls;
    std::vector<OwnerChange> owners;
    std::vector<ItemSignal> itemSignals;
    std::vector<std::string> registered;  // the watcher's list: accepted, not vanished
    // Bus name -> the object path it registered ("": registered by its bus name).
    std::map<std::string, std::string> registeredPaths;
    ListForm listForm = LIST_AS_REGISTERED;

    // Whether the watcher refuses call number `index` (0 for the first call it got
    // in the test, counted over every watcher); refused calls get refuseError.
    std::function<bool(size_t index)> refuse;
    std::string refuseError = "org.freedesktop.DBus.Error.Failed";
    // The watcher answers each registration this late, as a busy panel does (0: at
    // once); an item must not send its next call before the answer.
    int replyDelayMs = 0;
    // What the watcher answers for IsStatusNotifierHostRegistered: a panel's watcher
    // that starts before its tray's host says false until the host is there.
    bool hostRegistered = true;
    // False: the watcher has no IsStatusNotifierHostRegistered (asking for it is an
    // error), as watchers written before the property was added.
    bool hasHostProperty = true;
    // True: the watcher answers Get of IsStatusNotifierHostRegistered with another type
    // (a string, "true" or "false"), as a faulty watcher may: the program cannot read it.
    bool hostPropertyAsText = false;
    // The watcher answers Get of IsStatusNotifierHostRegistered this late (0: at once),
    // with the value it had when asked, as a busy panel does; a former watcher that
    // lives on (TakeOverWatcher) still sends its answer.
    int hostQueryDelayMs = 0;
    // The watcher reads each item it took (GetAll of org.kde.StatusNotifierItem, from
    // the watcher's own connection) this long after the registration, as GNOME's shell
    // does; -1: it never reads (the host does, on its own connection).
    int watcherReadsAfterMs = -1;
    // The watcher's read is a Get of one property (IconPixmap) instead of GetAll.
    bool watcherReadsWithGet = false;
    // Then it reads the item's menu object too (GetAll of com.canonical.dbusmenu at
    // /MenuBar) this much later, as xfce4-panel's systray does once it has saved its
    // list of items; -1: it does not.
    int watcherReadsMenuAfterMs = -1;
    // True: the menu's read comes that much before the read of the properties (at the
    // registration at the earliest) instead of after it.
    bool watcherReadsMenuFirst = false;
    // The watcher shows each item it took to an applet as XApp's watcher does: an
    // org.x.StatusIcon object of its own, announced empty (InterfacesAdded), named at
    // once by the item's unique name, sized by the applet (IconSize 24, the watcher's
    // PropertiesChanged) appletSizesAfterMs after the registration (-1: never), and
    // filled in (Name: the item's Title lowercased, and IconName) once the watcher has
    // read the Title, watcherFillsAfterMs after the registration.
    bool xappObjects = false;
    int appletSizesAfterMs = -1;
    int watcherFillsAfterMs = 10;
    // The applet sizes the object before the watcher names it.
    bool appletSizesBeforeName = false;
    // Another connection (the host's) says right away, on the item's object path, that
    // it is sized, as an XApp program's own status icon of the same path would.
    bool foreignObjectSizedAtOnce = false;
    std::deque<XappObject> xappObjectsShown;
    int xappObjectsMade = 0;   // for the paths, counted anew by each watcher
    // The host's own connection reads each item (GetAll) as soon as the watcher took
    // it, as a host that follows StatusNotifierItemRegistered does.
    bool hostReadsAtOnce = false;
    std::deque<WatcherRead> watcherReads;   // a deque: the records keep their place
    std::deque<WatcherRead> hostReads;      // those of hostReadsAtOnce
    // How long the watcher still lists an item whose connection has gone before it
    // forgets it and emits StatusNotifierItemUnregistered (GNOME's extension: 500 ms);
    // -1: it forgets the item at once and never says so.
    int unregisterAfterMs = 0;
    std::deque<PendingForget> pendingForgets;
    // Every item the watcher forgot (its connection gone), with when.
    std::vector<std::pair<std::string, int64_t>> forgotten;
    // The most items the watcher listed at once (set to 0 by a test to measure anew).
    size_t mostRegistered = 0;
    // Each new watcher searches the bus as it starts, from its own connection, as
    // GNOME's extension does: every unique name's /StatusNotifierItem introspected,
    // and what exports an item recorded (not registered: only found).
    bool scanOnStart = false;
    std::vector<ScanFind> scanFinds;
    int scansAnswered = 0;     // names whose introspection has come back
    int scansSent = 0;
    // Watchers connect to this address when set (else `address`): the bus's TCP
    // socket, whose connections have no process the bus could name.
    std::string watcherAddress;
    std::deque<std::unique_ptr<HeldReply>> heldReplies;
    struct HeldHostAnswer {
        sd_bus_message *call = nullptr;
        int64_t dueUsec = 0;
        bool hostRegistered = false;
        int watcherGeneration = 0;
    };
    std::deque<HeldHostAnswer> heldHostAnswers;
    std::deque<AsyncCall> asyncCalls;   // a deque: the records keep their place
    // More connections that PumpUntil serves along (the test's own small items).
    std::vector<sd_bus *> extraBuses;
    // Watchers that lost the name to TakeOverWatcher and live on.
    std::vector<sd_bus *> formerWatchers;
};

// Connects the host to the bus at address. False with the reason in *error.
bool ConnectHost(SniHost *host, const std::string &address, std::string *error);
// Closes the watcher (if any) and the host.
void DisconnectHost(SniHost *host);

// A new connection that owns org.kde.StatusNotifierWatcher, with the watcher's
// object; returns once the name is owned.
bool StartWatcher(SniHost *host, std::string *error);
// The panel's host registers with the watcher: IsStatusNotifierHostRegistered turns
// true and the watcher emits StatusNotifierHostRegistered.
void AnnounceHost(SniHost *host);
// Closes the watcher's connection: its name goes away, as when a panel ends.
void StopWatcher(SniHost *host);
// A new watcher takes the name over from the running one (NameOwnerChanged from the
// old owner straight to the new, never empty between), then the old one is closed.
bool ReplaceWatcher(SniHost *host, std::string *error);
// The same takeover, but the old watcher lives on, owning nothing, as a panel's
// watcher that hangs and is replaced: it still sends the answers it holds when they
// are due (without touching the new watcher's list). Closed with the host.
bool TakeOverWatcher(SniHost *host, std::string *error);

// The applet sizes the object that shows service again (as when its panel changes),
// and the watcher says so.
void AppletSizesAgain(SniHost *host, const std::string &service);
// The current watcher's object for service (xappObjects), null when none.
const XappObject *XappObjectOf(const SniHost &host, const std::string &service);

// The watcher's search of the bus (as scanOnStart does), started now.
void ScanBus(SniHost *host);

// Processes both connections (answering calls, recording signals) until done()
// holds or timeoutMs has passed; returns done().
bool PumpUntil(SniHost *host, int timeoutMs, const std::function<bool()> &done);
// Processes both connections for ms milliseconds: for checks that nothing happens.
void PumpFor(SniHost *host, int ms);

// The current owner of a name, "" if none.
std::string NameOwner(SniHost *host, const std::string &name);

// The services of the accepted registrations from call number `from` on, in order.
std::vector<std::string> AcceptedSince(const SniHost &host, size_t from);
// The services of every registration (accepted or not) from call `from` on.
std::vector<std::string> CalledSince(const SniHost &host, size_t from);
// Whether `name` lost its owner (NameOwnerChanged with an empty new owner) in a
// change recorded at index `from` or later.
bool VanishedSince(const SniHost &host, const std::string &name, size_t from);
// How many signals `member` came from that unique name since signal index `from`.
int SignalsSince(const SniHost &host, const std::string &sender, const std::string &member,
                 size_t from);

// An entry of a watcher's list in any of the forms above, as a host reads it: the bus
// name and object path of the item. False when it is none of them.
bool ParseListedItem(const std::string &entry, std::string *service, std::string *path);

// ---- Values read from the items ------------------------------------------------------

struct Pixmap {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> argb;  // as sent: A, R, G, B per pixel, top row first
};

struct ToolTip {
    std::string iconName;
    std::vector<Pixmap> pixmaps;
    std::string title, description;
};

// The content of a variant, decoded for the types the items and menus use.
struct BusValue {
    std::string signature;   // the variant's own type, e.g. "s", "a(iiay)"
    std::string text;        // s, o, g
    int64_t number = 0;      // i, u, b, n, q, x, t, y
    std::vector<Pixmap> pixmaps;      // a(iiay)
    ToolTip toolTip;                  // (sa(iiay)ss)
    std::vector<std::string> texts;   // as
};

typedef std::map<std::string, BusValue> PropertyMap;

// A method call's outcome: the reply (unref'd with the struct) or the error.
struct CallResult {
    int r = 0;                 // sd_bus_call's result: < 0 for an error
    std::string errorName, errorMessage;
    sd_bus_message *reply = nullptr;
    CallResult() = default;
    CallResult(const CallResult &) = delete;
    CallResult &operator=(const CallResult &) = delete;
    CallResult(CallResult &&other) noexcept;
    ~CallResult();
    bool ok() const { return r >= 0; }
    std::string Describe() const;   // "ok" or "error <name>: <message>"
};

// A new method call from the host, to be filled with sd_bus_message_append and
// sent with Call.
sd_bus_message *NewCall(SniHost *host, const std::string &destination, const std::string &path,
                        const std::string &interface, const std::string &member);
// Sends m (and unrefs it) and waits up to timeoutMs for the answer, pumping as
// PumpUntil does. Not to be called from a bus callback.
CallResult Call(SniHost *host, sd_bus_message *m, int timeoutMs = 5000);
// A menu event from the host (com.canonical.dbusmenu Event: "clicked", "opened",
// "closed") on entry `id` of an item's menu, answered as Call does.
CallResult MenuEvent(SniHost *host, const std::string &service, int32_t id, const char *eventId);

// Sends m (and unrefs it) without waiting; the record it returns (kept by the host)
// is filled in when the answer comes, while PumpUntil runs. Null if it cannot be sent.
AsyncCall *CallAsync(SniHost *host, sd_bus_message *m);

// Reads the variant at the message's current position.
bool ReadVariant(sd_bus_message *m, BusValue *out);

// org.freedesktop.DBus.Properties.GetAll / Get on a service's object.
bool GetAllProperties(SniHost *host, const std::string &service, const std::string &path,
                      const std::string &interface, PropertyMap *out, std::string *error);
bool GetProperty(SniHost *host, const std::string &service, const std::string &path,
                 const std::string &interface, const std::string &name, BusValue *out,
                 std::string *error);

// ---- Menus ------------------------------------------------------------------------------

struct MenuNode {
    int32_t id = -1;
    PropertyMap props;
    std::vector<MenuNode> children;
};

// GetLayout(parentId, depth, propertyNames) on the service's /MenuBar.
bool GetMenuLayout(SniHost *host, const std::string &service, int32_t parentId, int32_t depth,
                   const std::vector<std::string> &names, uint32_t *revision, MenuNode *root,
                   std::string *error);
// The node's text property, "" when absent or not a string.
std::string MenuText(const MenuNode &node, const std::string &name);

#endif
