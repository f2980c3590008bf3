/*
 * Plays the desktop's side of the StatusNotifierItem protocol, so that a test can watch how a
 * program registers its tray icon and how it copes with slow, refusing or replaced watchers. A
 * SniHost has a client connection, which observes signals and makes calls, and a watcher
 * connection, which owns the watcher name and answers registrations. Handlers record what they see
 * in the host's lists and put delayed work into queues; PumpUntil sends what is due and dispatches
 * messages, so little happens unless it runs. Each new watcher raises watcherGeneration, by which
 * work left over from an earlier one is recognised.
 */
#include "sni_host.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "private_bus.h"

const char kWatcherName[] = "org.kde.StatusNotifierWatcher";
const char kWatcherPath[] = "/StatusNotifierWatcher";
const char kItemInterface[] = "org.kde.StatusNotifierItem";
const char kItemPath[] = "/StatusNotifierItem";
const char kMenuInterface[] = "com.canonical.dbusmenu";
const char kMenuPath[] = "/MenuBar";

// The last string is what Listed puts after the bus name for an item registered at kItemPath. An
// item that gave only its bus name is listed without a path under LIST_AS_REGISTERED.
const ListFormCase kListForms[4] = {
    {"AsRegistered", LIST_AS_REGISTERED, "/StatusNotifierItem"},
    {"BusNameAlone", LIST_SERVICE, ""},
    {"NameSlashPath", LIST_SLASH_PATH, "/StatusNotifierItem"},
    {"NameAtPath", LIST_AT_PATH, "@/StatusNotifierItem"},
};

// GoogleTest finds a function of this name and signature by itself and uses it to print a test
// parameter.
void PrintTo(const ListFormCase &c, std::ostream *os)
{
    *os << c.name;
}

namespace {

bool OpenConnection(const std::string &address, sd_bus **out, std::string *error)
{
    // r carries the first failure through the chain: each step runs only if the ones before it
    // succeeded, and one block at the end reports and releases. *out is written only on success.
    sd_bus *bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0)
        r = sd_bus_set_address(bus, address.c_str());
    // Marks the other end as a message bus, so that sd-bus sends the Hello call through which the
    // connection gets its unique name.
    if (r >= 0)
        r = sd_bus_set_bus_client(bus, 1);
    // Over TCP the bus has no credentials to check: it takes the connection anonymous.
    if (r >= 0 && address.compare(0, 4, "tcp:") == 0)
        r = sd_bus_set_anonymous(bus, 1);
    if (r >= 0)
        r = sd_bus_start(bus);
    if (r < 0) {
        *error = "cannot connect to " + address + ": " + strerror(-r);
        sd_bus_unref(bus);
        return false;
    }
    *out = bus;
    return true;
}

// The entry of the watcher's list for an item.
std::string Listed(const SniHost *host, const std::string &service)
{
    // For service ":1.5" registered by bus name alone, the forms give ":1.5", ":1.5",
    // ":1.5/StatusNotifierItem" and ":1.5@/StatusNotifierItem", in the order of the cases.
    auto it = host->registeredPaths.find(service);
    std::string path = it == host->registeredPaths.end() ? "" : it->second;
    switch (host->listForm) {
    case LIST_AS_REGISTERED:
        return service + path;
    case LIST_SERVICE:
        return service;
    case LIST_SLASH_PATH:
        return service + (path.empty() ? kItemPath : path);
    case LIST_AT_PATH:
        return service + "@" + (path.empty() ? kItemPath : path);
    }
    return service;
}

const char kXappInterface[] = "org.x.StatusIcon";
const char kXappRoot[] = "/org/x/StatusIcon";

// PropertiesChanged of org.x.StatusIcon from bus at path: the given strings, and
// IconSize when iconSize > 0.
void EmitXappChange(sd_bus *bus, const std::string &path,
                    const std::vector<std::pair<std::string, std::string>> &texts, int iconSize)
{
    // A null bus is accepted and nothing is sent, so callers need not check whether a watcher is
    // running.
    sd_bus_message *m = nullptr;
    if (!bus || sd_bus_message_new_signal(bus, &m, path.c_str(), "org.freedesktop.DBus.Properties",
                                          "PropertiesChanged") < 0)
        return;
    sd_bus_message_append(m, "s", kXappInterface);
    sd_bus_message_open_container(m, 'a', "{sv}");
    for (const auto &t : texts)
        sd_bus_message_append(m, "{sv}", t.first.c_str(), "s", t.second.c_str());
    if (iconSize > 0)
        sd_bus_message_append(m, "{sv}", "IconSize", "i", int32_t(iconSize));
    sd_bus_message_close_container(m);
    // The signal's third argument, the list of invalidated properties, must be there even when
    // empty: 0 is its element count.
    sd_bus_message_append(m, "as", 0);
    sd_bus_send(bus, m, nullptr);
    // Drops only this function's reference; sd-bus holds its own for as long as the message waits
    // in its queue.
    sd_bus_message_unref(m);
}

// The object's InterfacesAdded, as XApp's watcher sends it before it knows the item.
void EmitXappAdded(sd_bus *bus, const std::string &path)
{
    sd_bus_message *m = nullptr;
    if (sd_bus_message_new_signal(bus, &m, kXappRoot, "org.freedesktop.DBus.ObjectManager",
                                  "InterfacesAdded") < 0)
        return;
    sd_bus_message_append(m, "o", path.c_str());
    sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    // The 4 is the number of property entries that follow as name, type and value; it has to
    // change together with the list.
    sd_bus_message_append(m, "{sa{sv}}", kXappInterface, 4, "Name", "s", "", "IconName", "s", "",
                          "Visible", "b", 0, "IconSize", "i", int32_t(0));
    sd_bus_message_close_container(m);
    sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
}

void EmitXappRemoved(sd_bus *bus, const std::string &path)
{
    // The 1 is the length of the interface array, which holds just the icon interface.
    if (bus)
        sd_bus_emit_signal(bus, kXappRoot, "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved",
                           "oas", path.c_str(), 1, kXappInterface);
}

void ShowToApplet(SniHost *host, const std::string &service)
{
    XappObject o;
    o.service = service;
    // The first object of a watcher is called Icon, the second Icon_1, the third Icon_2. The count
    // starts again at 0 with a new watcher, so paths repeat between generations, and
    // watcherGeneration tells such objects apart.
    int n = host->xappObjectsMade++;
    o.path = std::string(kXappRoot) + (n == 0 ? "/Icon" : "/Icon_" + std::to_string(n));
    o.watcherGeneration = host->watcherGeneration;
    o.shownUsec = MonotonicUsec();
    // With a negative setting no due time is stored; SendDueXappChanges reads a sizeDueUsec of 0
    // as no sizing planned.
    if (host->appletSizesAfterMs >= 0)
        o.sizeDueUsec = o.shownUsec + int64_t(host->appletSizesAfterMs) * 1000;
    o.fillDueUsec = o.shownUsec + int64_t(host->watcherFillsAfterMs) * 1000;
    EmitXappAdded(host->watcher, o.path);
    // When the size has to come first, the name is held back and SendDueXappChanges sends it after
    // the size.
    if (!host->appletSizesBeforeName) {
        EmitXappChange(host->watcher, o.path, {{"IconName", " "}, {"Name", service}}, 0);
        o.named = true;
    }
    // Sent from the client connection, so the signal has the right path but a sender that is not
    // the watcher.
    if (host->foreignObjectSizedAtOnce)
        EmitXappChange(host->client, o.path, {}, 24);
    host->xappObjectsShown.push_back(o);
}

int OnXappTitle(sd_bus_message *m, void *userdata, sd_bus_error *);

// The applet's sizing and the watcher's fill of each object, when due.
void SendDueXappChanges(SniHost *host)
{
    int64_t now = MonotonicUsec();
    // Per object the order is size, name, fill. One pass can do several of these when their times
    // have passed, and the flags keep each step from being repeated.
    for (XappObject &o : host->xappObjectsShown) {
        // Skips objects of an earlier watcher and those ForgetItem has marked with -1: nobody on
        // the bus offers them any more.
        if (o.watcherGeneration != host->watcherGeneration || !host->watcher)
            continue;
        if (o.sizedUsec == 0 && o.sizeDueUsec != 0 && o.sizeDueUsec <= now) {
            o.sizedUsec = now;
            EmitXappChange(host->watcher, o.path, {}, 24);
        }
        // The name waits for the size if one is planned, and goes out at once if none is.
        if (!o.named && (o.sizedUsec != 0 || o.sizeDueUsec == 0)) {
            EmitXappChange(host->watcher, o.path, {{"IconName", " "}, {"Name", o.service}}, 0);
            o.named = true;
        }
        // fillAsked is set before the answer is known, so a failed read is not tried again. The
        // address of o travels with the call, so the object must stay in place until OnXappTitle
        // has run.
        if (!o.fillAsked && o.fillDueUsec <= now && o.named) {
            o.fillAsked = true;
            sd_bus_call_method_async(host->watcher, nullptr, o.service.c_str(), kItemPath,
                                     "org.freedesktop.DBus.Properties", "Get", OnXappTitle, &o,
                                     "ss", kItemInterface, "Title");
        }
    }
}

int64_t NextXappDue(const SniHost &host)
{
    // INT64_MAX stands for nothing due; PumpUntil takes the minimum with its own deadline, so the
    // value needs no special case there.
    int64_t due = INT64_MAX;
    for (const XappObject &o : host.xappObjectsShown) {
        if (o.watcherGeneration != host.watcherGeneration)
            continue;
        if (o.sizedUsec == 0 && o.sizeDueUsec != 0)
            due = std::min(due, o.sizeDueUsec);
        if (!o.fillAsked)
            due = std::min(due, o.fillDueUsec);
    }
    return due;
}

void ScheduleWatcherRead(SniHost *host, const std::string &service, const std::string &path,
                         int afterMs);
void ReadFromTheHost(SniHost *host, const std::string &service, const std::string &path);

// pathGiven: the object path the item registered, "" when it gave its bus name.
void Accept(SniHost *host, const std::string &service, const std::string &pathGiven)
{
    // An item that registers twice is listed once, and the path from its latest registration
    // replaces the earlier one.
    if (std::find(host->registered.begin(), host->registered.end(), service) ==
        host->registered.end())
        host->registered.push_back(service);
    // The largest number of items listed at the same time; starting a new watcher clears the list
    // but not this mark.
    host->mostRegistered = std::max(host->mostRegistered, host->registered.size());
    host->registeredPaths[service] = pathGiven;
    // Comes after registeredPaths has been updated, because Listed takes the path for the signal
    // from there.
    if (host->watcher)
        sd_bus_emit_signal(host->watcher, kWatcherPath, kWatcherName,
                           "StatusNotifierItemRegistered", "s", Listed(host, service).c_str());
    std::string path = pathGiven.empty() ? kItemPath : pathGiven;
    if (host->watcherReadsAfterMs >= 0)
        ScheduleWatcherRead(host, service, path, host->watcherReadsAfterMs);
    // The menu read is placed relative to the item read. With 100 and 30 ms it falls at 130, or at
    // 70 when the menu goes first; with 20 and 50 the menu-first time would be -30 and is raised
    // to 0.
    if (host->watcherReadsAfterMs >= 0 && host->watcherReadsMenuAfterMs >= 0)
        ScheduleWatcherRead(host, service, kMenuPath,
                            std::max(0, host->watcherReadsAfterMs +
                                            (host->watcherReadsMenuFirst ? -1 : 1) *
                                                host->watcherReadsMenuAfterMs));
    if (host->hostReadsAtOnce)
        ReadFromTheHost(host, service, path);
    if (host->xappObjects)
        ShowToApplet(host, service);
}

// What a watcher makes of RegisterStatusNotifierItem's argument: an object path is
// on the caller's connection; anything else names the bus, with a path or without.
void ResolveArgument(const std::string &argument, const std::string &sender, RegisterCall *call)
{
    call->argument = argument;
    // "/Foo" sent by ":1.7" becomes service ":1.7" with path "/Foo", while "org.a" becomes "org.a"
    // with kItemPath. An argument ParseListedItem rejects, such as an empty one, is kept whole as
    // the service name.
    if (!argument.empty() && argument[0] == '/') {
        call->service = sender;
        call->path = argument;
    } else if (!ParseListedItem(argument, &call->service, &call->path)) {
        call->service = argument;
        call->path = kItemPath;
    }
}

// The object path an item gave, "" when it gave only a bus name.
std::string PathGiven(const RegisterCall &call)
{
    // Looks at the raw argument because call.path is filled in either way: for "org.a" it holds
    // kItemPath, yet the item gave no path.
    return call.argument.find('/') == std::string::npos ? "" : call.path;
}

int SendRefusal(sd_bus_message *call, const SniHost *host)
{
    // Used for calls answered after their handler has returned, when that handler's error argument
    // is no longer available.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_error_set(&error, host->refuseError.c_str(), "the test's watcher refuses this registration");
    int r = sd_bus_reply_method_error(call, &error);
    sd_bus_error_free(&error);
    return r;
}

int RegisterItemMethod(sd_bus_message *m, void *userdata, sd_bus_error *ret_error)
{
    SniHost *host = static_cast<SniHost *>(userdata);
    const char *service = nullptr;
    int r = sd_bus_message_read(m, "s", &service);
    // sd-bus turns a negative return value into an error reply to the caller.
    if (r < 0)
        return r;
    RegisterCall call;
    call.sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    ResolveArgument(service, call.sender, &call);
    call.atUsec = MonotonicUsec();
    call.wallUsec = RealtimeUsec();
    call.watcherGeneration = host->watcherGeneration;
    // Asked on the host's connection: the watcher's own is busy with this call.
    call.serviceOwner = NameOwner(host, call.service);
    // Counted before this call can join the queue, so it tells how many earlier registrations were
    // still unanswered.
    call.repliesOutstanding = int(host->heldReplies.size());
    // The predicate receives the index this call is about to have in calls, so it must run before
    // the push_back. An unset predicate refuses nothing.
    call.refused = host->refuse && host->refuse(host->calls.size());
    host->calls.push_back(call);

    if (host->replyDelayMs > 0) {
        auto held = std::make_unique<HeldReply>();
        // The extra reference keeps the message alive after the handler returns; SendDueReplies or
        // DropHeldReplies gives it back.
        held->call = sd_bus_message_ref(m);
        held->dueUsec = call.atUsec + int64_t(host->replyDelayMs) * 1000;
        held->refused = call.refused;
        held->sender = call.sender;
        held->service = call.service;
        held->watcherGeneration = call.watcherGeneration;
        held->path = PathGiven(call);
        host->heldReplies.push_back(std::move(held));
        // A positive value tells sd-bus that the call is taken care of, so it sends no answer of
        // its own.
        return 1;
    }
    if (call.refused)
        return sd_bus_error_set(ret_error, host->refuseError.c_str(),
                                "the test's watcher refuses this registration");
    // Accept runs before the reply, so the registration signal leaves the watcher ahead of the
    // answer to the item. SendDueReplies keeps the same order for held calls.
    Accept(host, call.service, PathGiven(call));
    return sd_bus_reply_method_return(m, "");
}

int RegisterHostMethod(sd_bus_message *m, void *, sd_bus_error *)
{
    // Hosts are accepted but not recorded; what the property reports changes through AnnounceHost.
    return sd_bus_reply_method_return(m, "");
}

int GetRegisteredItems(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply,
                       void *userdata, sd_bus_error *)
{
    SniHost *host = static_cast<SniHost *>(userdata);
    int r = sd_bus_message_open_container(reply, 'a', "s");
    // Entries are built anew on each read, so a change of listForm shows at once, even for items
    // registered earlier.
    for (const std::string &s : host->registered)
        if (r >= 0)
            r = sd_bus_message_append(reply, "s", Listed(host, s).c_str());
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

int GetHostRegistered(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply,
                      void *userdata, sd_bus_error *error)
{
    const SniHost *host = static_cast<SniHost *>(userdata);
    // Imitates a watcher that lacks the property, although the table below declares it.
    if (!host->hasHostProperty)
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY,
                                "this watcher has no IsStatusNotifierHostRegistered");
    return sd_bus_message_append(reply, "b", host->hostRegistered);
}

int GetProtocolVersion(sd_bus *, const char *, const char *, const char *, sd_bus_message *reply,
                       void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "i", 0);
}

// SD_BUS_VTABLE_UNPRIVILEGED is needed on the methods because sd-bus otherwise checks the caller's
// privileges before it runs one. The offsets of 0 make the handlers receive the SniHost pointer
// unchanged, as given when the table was added.
const sd_bus_vtable kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", RegisterItemMethod,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", RegisterHostMethod,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", GetRegisteredItems, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", GetHostRegistered, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", GetProtocolVersion, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_SIGNAL("StatusNotifierHostUnregistered", "", 0),
    SD_BUS_VTABLE_END};

void ForgetItem(SniHost *host, const std::string &service)
{
    auto it = std::find(host->registered.begin(), host->registered.end(), service);
    if (it == host->registered.end())
        return;
    // Taken before the path is erased; afterwards Listed would no longer know it and the signal
    // could name another entry than the one registered.
    std::string listed = Listed(host, service);
    host->registered.erase(it);
    host->registeredPaths.erase(service);
    host->forgotten.emplace_back(service, MonotonicUsec());
    for (XappObject &o : host->xappObjectsShown) {
        if (o.service == service && o.watcherGeneration == host->watcherGeneration) {
            EmitXappRemoved(host->watcher, o.path);
            // Generations only count upwards, so -1 matches none and lookups and timers pass the
            // object by. It stays in the list, where an answer still on its way may write to it.
            o.watcherGeneration = -1;   // gone
        }
    }
    // A negative setting drops the item from the list without telling anyone.
    if (host->watcher && host->unregisterAfterMs >= 0)
        sd_bus_emit_signal(host->watcher, kWatcherPath, kWatcherName,
                           "StatusNotifierItemUnregistered", "s", listed.c_str());
}

// The watcher has read the item's Title: the object is filled in (its name for the
// applet's sort, its picture file).
int OnXappTitle(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    XappObject *o = static_cast<XappObject *>(userdata);
    const char *title = nullptr;
    // Without a readable title the object stays unfilled and filledUsec is not set.
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "v", "s", &title) < 0)
        return 0;
    // Copied because title points into the message. The cast in the loop is needed since tolower
    // is undefined for negative char values.
    std::string name(title);
    for (char &c : name)
        c = char(tolower((unsigned char)c));
    o->filledUsec = MonotonicUsec();
    // Goes out on the connection the answer arrived on, which is that of the watcher that asked,
    // even if another has replaced it since.
    EmitXappChange(sd_bus_message_get_bus(m), o->path,
                   {{"IconName", "/dev/shm/xapp-tmp-0.png"}, {"Name", name}}, 0);
    return 0;
}

int OnNameOwnerChanged(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    SniHost *host = static_cast<SniHost *>(userdata);
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0)
        return 0;
    OwnerChange change;
    change.name = name;
    change.oldOwner = oldOwner;
    change.newOwner = newOwner;
    change.atUsec = MonotonicUsec();
    // Each ownership change on the bus is recorded, unique names and the watcher's own name
    // included; VanishedSince searches this list.
    host->owners.push_back(change);
    // A watcher forgets an item whose name has gone, as every panel does: at once, or
    // after a while (unregisterAfterMs).
    if (change.newOwner.empty() &&
        std::find(host->registered.begin(), host->registered.end(), change.name) !=
            host->registered.end()) {
        if (host->unregisterAfterMs > 0) {
            PendingForget forget;
            forget.service = change.name;
            forget.dueUsec = MonotonicUsec() + int64_t(host->unregisterAfterMs) * 1000;
            // Remembers which watcher was to forget the item, so that a successor which lists the
            // same name is not affected.
            forget.watcherGeneration = host->watcherGeneration;
            host->pendingForgets.push_back(forget);
        } else {
            // Zero and negative delays both forget at once; ForgetItem then leaves out the signal
            // for a negative one.
            ForgetItem(host, change.name);
        }
    }
    return 0;
}

void ForgetDueItems(SniHost *host)
{
    int64_t now = MonotonicUsec();
    // Looking only at the front relies on the queue being in order of due time, which holds as
    // long as unregisterAfterMs does not shrink while entries wait.
    while (!host->pendingForgets.empty() && host->pendingForgets.front().dueUsec <= now) {
        PendingForget forget = host->pendingForgets.front();
        host->pendingForgets.pop_front();
        if (forget.watcherGeneration == host->watcherGeneration)
            ForgetItem(host, forget.service);
    }
}

int OnIntrospectAnswer(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    // This callback owns the pair allocated in OnListNamesAnswer and deletes it at the end, on
    // error answers too.
    auto *pending = static_cast<std::pair<SniHost *, std::string> *>(userdata);
    SniHost *host = pending->first;
    // Counts error answers as well, so a test can compare it with scansSent to see whether the
    // scan is finished.
    host->scansAnswered++;
    const char *xml = nullptr;
    if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "s", &xml) >= 0 &&
        strstr(xml, (std::string("interface name=\"") + kItemInterface + "\"").c_str())) {
        ScanFind find;
        find.service = pending->second;
        find.atUsec = MonotonicUsec();
        find.watcherGeneration = host->watcherGeneration;
        // Notes whether the connection had already registered with this same watcher when the scan
        // came upon it; registrations with earlier watchers do not count.
        for (const RegisterCall &call : host->calls)
            if (call.sender == find.service && call.watcherGeneration == host->watcherGeneration)
                find.registeredBefore = true;
        host->scanFinds.push_back(find);
    }
    delete pending;
    return 0;
}

int OnListNamesAnswer(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    SniHost *host = static_cast<SniHost *>(userdata);
    char **names = nullptr;
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read_strv(m, &names) < 0)
        return 0;
    for (char **n = names; n && *n; n++) {
        // Only unique names are asked. A connection has one of these but may own several
        // well-known names, and would otherwise be asked repeatedly.
        if ((*n)[0] == ':' && host->watcher) {
            auto *pending = new std::pair<SniHost *, std::string>(host, *n);
            // Floating: the answer comes while PumpUntil runs, or never.
            if (sd_bus_call_method_async(host->watcher, nullptr, *n, kItemPath,
                                         "org.freedesktop.DBus.Introspectable", "Introspect",
                                         OnIntrospectAnswer, pending, "") >= 0)
                host->scansSent++;
            else
                delete pending;
        }
        // The caller owns the array and each string in it, so names that were skipped are freed as
        // well.
        free(*n);
    }
    free(names);
    return 0;
}

bool ReadPropertyArray(sd_bus_message *m, PropertyMap *out);

// The changed entries of ItemsPropertiesUpdated: a(ia{sv}), then the removed ones.
void ReadChangedEntries(sd_bus_message *m, ItemSignal *s)
{
    if (sd_bus_message_enter_container(m, 'a', "(ia{sv})") < 0)
        return;
    // Entering returns 0 at the end of the array and a negative value on a type mismatch; both end
    // the loop. Entries read before a failure are kept.
    while (sd_bus_message_enter_container(m, 'r', "ia{sv}") > 0) {
        int32_t id = 0;
        PropertyMap props;
        if (sd_bus_message_read(m, "i", &id) < 0 || !ReadPropertyArray(m, &props))
            return;
        s->changed.push_back({id, props});
        if (sd_bus_message_exit_container(m) < 0)
            return;
    }
}

int OnItemSignal(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    SniHost *host = static_cast<SniHost *>(userdata);
    ItemSignal s;
    // sd-bus returns null for a header field that is absent, which a std::string must not be built
    // from.
    s.sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    s.path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    s.interface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
    s.member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
    s.atUsec = MonotonicUsec();
    if (s.member == "ItemsPropertiesUpdated")
        ReadChangedEntries(m, &s);
    uint32_t revision = 0;
    int32_t parent = 0;
    if (s.member == "LayoutUpdated" && sd_bus_message_read(m, "ui", &revision, &parent) >= 0) {
        s.revision = revision;
        s.parent = parent;
    }
    // The signal is recorded even when its body cannot be read; the fields taken from the body
    // then keep their defaults.
    host->itemSignals.push_back(s);
    return 0;
}

// Get of IsStatusNotifierHostRegistered, where the watcher answers it otherwise than
// its object would: with a string, or late. Returns 1 for a call it took.
int AnswerHostQuery(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    SniHost *host = static_cast<SniHost *>(userdata);
    // As a filter this runs ahead of the object's own handlers, and 0 passes the message on to
    // them. With hasHostProperty off the call is passed on too, so that GetHostRegistered can
    // answer it with the error.
    if ((host->hostQueryDelayMs <= 0 && !host->hostPropertyAsText) || !host->hasHostProperty ||
        sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get") <= 0)
        return 0;
    const char *interface = nullptr, *name = nullptr;
    if (sd_bus_message_read(m, "ss", &interface, &name) < 0 ||
        strcmp(name, "IsStatusNotifierHostRegistered") != 0) {
        // The strings already read must be made readable again, or the property handler that gets
        // the message next would start in the middle of it.
        sd_bus_message_rewind(m, 1);
        return 0;
    }
    // Takes precedence over the delay: a text answer is sent at once.
    if (host->hostPropertyAsText) {
        sd_bus_reply_method_return(m, "v", "s", host->hostRegistered ? "true" : "false");
        return 1;
    }
    SniHost::HeldHostAnswer held;
    held.call = sd_bus_message_ref(m);
    held.dueUsec = MonotonicUsec() + int64_t(host->hostQueryDelayMs) * 1000;
    // The value is the one at the time of the question. If AnnounceHost runs during the delay, the
    // late answer still says false.
    held.hostRegistered = host->hostRegistered;
    held.watcherGeneration = host->watcherGeneration;
    host->heldHostAnswers.push_back(held);
    return 1;   // answered later
}

void SendDueHostAnswers(SniHost *host)
{
    int64_t now = MonotonicUsec();
    while (!host->heldHostAnswers.empty() && host->heldHostAnswers.front().dueUsec <= now) {
        SniHost::HeldHostAnswer held = host->heldHostAnswers.front();
        host->heldHostAnswers.pop_front();
        // The answer leaves through the connection the question came in on, so a former watcher
        // that lives on can still give it.
        sd_bus_reply_method_return(held.call, "v", "b", held.hostRegistered);
        sd_bus_message_unref(held.call);
    }
}

void SendDueReplies(SniHost *host, bool all)
{
    SendDueHostAnswers(host);
    int64_t now = MonotonicUsec();
    // With all set, due times are ignored and the queue is emptied. Otherwise it stops at the
    // first entry not yet due, so replies keep the order of their calls.
    while (!host->heldReplies.empty() && (all || host->heldReplies.front()->dueUsec <= now)) {
        std::unique_ptr<HeldReply> held = std::move(host->heldReplies.front());
        host->heldReplies.pop_front();
        if (held->watcherGeneration != host->watcherGeneration) {
            // A former watcher's late answer: it reaches the item, and nothing else.
            if (held->refused)
                SendRefusal(held->call, host);
            else
                sd_bus_reply_method_return(held->call, "");
        } else if (host->watcher) {
            // The decision was made when the call arrived; changing the refuse predicate during
            // the delay has no effect on it.
            if (held->refused) {
                SendRefusal(held->call, host);
            } else {
                Accept(host, held->service, held->path);
                sd_bus_reply_method_return(held->call, "");
            }
        }
        // Gives back the reference RegisterItemMethod took, also when no watcher is left and no
        // answer was sent.
        sd_bus_message_unref(held->call);
    }
}

void ScheduleWatcherRead(SniHost *host, const std::string &service, const std::string &path,
                         int afterMs)
{
    WatcherRead read;
    read.service = service;
    read.path = path;
    read.dueUsec = MonotonicUsec() + int64_t(afterMs) * 1000;
    // The list is not in order of time, since a menu read may be due before the item read queued
    // ahead of it; SendDueReads and NextReadDue therefore look at all entries.
    host->watcherReads.push_back(read);
}

int OnWatcherReadAnswer(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    WatcherRead *read = static_cast<WatcherRead *>(userdata);
    read->answeredUsec = MonotonicUsec();
    // Only success or failure is kept; the values in the answer are not looked at.
    read->ok = !sd_bus_message_is_method_error(m, nullptr);
    return 0;
}

void ReadFromTheHost(SniHost *host, const std::string &service, const std::string &path)
{
    WatcherRead read;
    read.service = service;
    read.path = path;
    read.dueUsec = read.sentUsec = MonotonicUsec();
    // Stored before the call goes out, because the callback writes into the stored entry. The
    // container must not move its elements while an answer is outstanding.
    host->hostReads.push_back(read);
    sd_bus_call_method_async(host->client, nullptr, service.c_str(), path.c_str(),
                             "org.freedesktop.DBus.Properties", "GetAll", OnWatcherReadAnswer,
                             &host->hostReads.back(), "s", kItemInterface);
}

// The watcher's own reads that are due go out, without waiting for their answers.
void SendDueReads(SniHost *host)
{
    int64_t now = MonotonicUsec();
    for (WatcherRead &read : host->watcherReads) {
        // sentUsec is 0 for a read still waiting, a time once sent, and -1 when its watcher ended
        // first, so any other value than 0 skips it.
        if (read.sentUsec != 0 || read.dueUsec > now || !host->watcher)
            continue;
        read.sentUsec = now;
        // The path decides which interface is asked: menu reads use the menu interface and GetAll,
        // whatever watcherReadsWithGet says.
        bool menu = read.path == kMenuPath;
        if (host->watcherReadsWithGet && !menu)
            sd_bus_call_method_async(host->watcher, nullptr, read.service.c_str(),
                                     read.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                     OnWatcherReadAnswer, &read, "ss", kItemInterface,
                                     "IconPixmap");
        else
            sd_bus_call_method_async(host->watcher, nullptr, read.service.c_str(),
                                     read.path.c_str(), "org.freedesktop.DBus.Properties",
                                     "GetAll", OnWatcherReadAnswer, &read, "s",
                                     menu ? kMenuInterface : kItemInterface);
    }
}

int64_t NextReadDue(const SniHost &host)
{
    // Reads already sent or dropped have a sentUsec other than 0 and do not wake the loop.
    int64_t due = INT64_MAX;
    for (const WatcherRead &read : host.watcherReads)
        if (read.sentUsec == 0)
            due = std::min(due, read.dueUsec);
    return due;
}

// Serves one connection until it has nothing more to do; false once it is closed.
bool ProcessAll(sd_bus *bus)
{
    // A null connection counts as closed, so PumpUntil may pass a watcher that does not exist.
    if (!bus || sd_bus_is_open(bus) <= 0)
        return false;
    for (;;) {
        // sd_bus_process handles at most one step per call and returns a positive number if it did
        // something, so it is repeated until it returns 0.
        int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            return false;
        if (r == 0)
            return true;
    }
}

int OnAsyncReply(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    AsyncCall *out = static_cast<AsyncCall *>(userdata);
    out->done = true;
    // A timeout arrives here as well, since sd-bus delivers it as an error reply; done is
    // therefore set for it too.
    const sd_bus_error *e = sd_bus_message_get_error(m);
    if (e) {
        out->isError = true;
        out->errorName = e->name ? e->name : "";
    }
    return 0;
}

int OnCallAnswer(sd_bus_message *m, void *userdata, sd_bus_error *)
{
    *static_cast<sd_bus_message **>(userdata) = sd_bus_message_ref(m);
    // The reference outlives the callback and belongs to Call, whose local variable userdata
    // points to.
    return 0;
}

bool ReadPixmaps(sd_bus_message *m, std::vector<Pixmap> *out)
{
    if (sd_bus_message_enter_container(m, 'a', "(iiay)") < 0)
        return false;
    for (;;) {
        // Returns 1 for a further element, 0 at the end of the array and a negative value when the
        // type is not the expected one.
        int r = sd_bus_message_enter_container(m, 'r', "iiay");
        if (r < 0)
            return false;
        if (r == 0)
            break;
        Pixmap p;
        const void *bytes = nullptr;
        size_t size = 0;
        if (sd_bus_message_read(m, "ii", &p.width, &p.height) < 0 ||
            sd_bus_message_read_array(m, 'y', &bytes, &size) < 0)
            return false;
        const uint8_t *b = static_cast<const uint8_t *>(bytes);
        // Copied because bytes points into the message, which may be released before the pixmap is
        // used.
        p.argb.assign(b, b + size);
        out->push_back(p);
        if (sd_bus_message_exit_container(m) < 0)
            return false;
    }
    return sd_bus_message_exit_container(m) >= 0;
}

bool ReadPropertyArray(sd_bus_message *m, PropertyMap *out)
{
    // Entries are added to *out, which is not cleared first; a name that occurs again takes the
    // later value.
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
        return false;
    for (;;) {
        int r = sd_bus_message_enter_container(m, 'e', "sv");
        if (r < 0)
            return false;
        if (r == 0)
            break;
        const char *name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0)
            return false;
        BusValue value;
        if (!ReadVariant(m, &value))
            return false;
        (*out)[name] = value;
        if (sd_bus_message_exit_container(m) < 0)
            return false;
    }
    return sd_bus_message_exit_container(m) >= 0;
}

bool ReadMenuNode(sd_bus_message *m, MenuNode *node)
{
    // Here 0 is a failure as well: the caller expects a node at this position, unlike in the loops
    // over arrays.
    if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") <= 0)
        return false;
    if (sd_bus_message_read(m, "i", &node->id) < 0 || !ReadPropertyArray(m, &node->props))
        return false;
    if (sd_bus_message_enter_container(m, 'a', "v") < 0)
        return false;
    for (;;) {
        char type = 0;
        const char *contents = nullptr;
        // Peeking leaves the read position alone and returns 0 at the end of the children, so the
        // type can be checked before anything is entered.
        int r = sd_bus_message_peek_type(m, &type, &contents);
        if (r < 0)
            return false;
        if (r == 0)
            break;
        if (type != 'v' || strcmp(contents, "(ia{sv}av)") != 0)
            return false;   // every child must be a menu item in a variant
        if (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") < 0)
            return false;
        MenuNode child;
        // Each level of submenu is one level of recursion; a fault anywhere below makes the whole
        // layout fail.
        if (!ReadMenuNode(m, &child))
            return false;
        node->children.push_back(child);
        if (sd_bus_message_exit_container(m) < 0)
            return false;
    }
    // Leaves the array of children first and then the node's own structure, the reverse of the
    // order in which they were entered.
    return sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

} // namespace

bool ConnectHost(SniHost *host, const std::string &address, std::string *error)
{
    host->address = address;
    if (!OpenConnection(address, &host->client, error))
        return false;
    // The matches store the host pointer, so the SniHost must stay at the same address until
    // DisconnectHost. A null sender or path in the matches below accepts signals from any item.
    int r = sd_bus_match_signal(host->client, nullptr, "org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameOwnerChanged", OnNameOwnerChanged, host);
    if (r >= 0)
        r = sd_bus_match_signal(host->client, nullptr, nullptr, nullptr, kItemInterface, nullptr,
                                OnItemSignal, host);
    if (r >= 0)
        r = sd_bus_match_signal(host->client, nullptr, nullptr, nullptr, kMenuInterface, nullptr,
                                OnItemSignal, host);
    // The client connection stays open after this failure, and DisconnectHost closes it.
    if (r < 0) {
        *error = std::string("cannot add the host's matches: ") + strerror(-r);
        return false;
    }
    return true;
}

void DisconnectHost(SniHost *host)
{
    StopWatcher(host);
    // StopWatcher returns early when no watcher runs, so answers still held are released here. The
    // extraBuses are not closed and stay with whoever added them.
    for (SniHost::HeldHostAnswer &held : host->heldHostAnswers)
        sd_bus_message_unref(held.call);
    host->heldHostAnswers.clear();
    for (sd_bus *former : host->formerWatchers)
        sd_bus_flush_close_unref(former);
    host->formerWatchers.clear();
    if (host->client) {
        sd_bus_flush_close_unref(host->client);
        host->client = nullptr;
    }
}

namespace {

// A connection with the watcher's object that asks for the watcher's name. Every
// watcher of ours lets a later one take the name over, as a panel that replaces
// another's watcher does.
bool OpenWatcher(SniHost *host, uint64_t flags, sd_bus **out, std::string *error)
{
    sd_bus *bus = nullptr;
    if (!OpenConnection(host->watcherAddress.empty() ? host->address : host->watcherAddress, &bus,
                        error))
        return false;
    // The object and the filter are in place before the name is requested, so a program that
    // reacts to the name's appearance finds them ready.
    int r = sd_bus_add_object_vtable(bus, nullptr, kWatcherPath, kWatcherName, kWatcherVtable, host);
    if (r >= 0)
        r = sd_bus_add_filter(bus, nullptr, AnswerHostQuery, host);
    if (r >= 0)
        r = sd_bus_request_name(bus, kWatcherName, flags | SD_BUS_NAME_ALLOW_REPLACEMENT);
    if (r == 0)
        r = -EEXIST;   // queued behind an owner that does not give way
    if (r < 0) {
        *error = std::string("cannot own ") + kWatcherName + ": " + strerror(-r);
        sd_bus_flush_close_unref(bus);
        return false;
    }
    *out = bus;
    return true;
}

// Answers and reads held for a watcher die with it, as a panel's do when it ends.
void DropHeldReplies(SniHost *host)
{
    // The calls get no answer from the watcher. When its connection closes, the bus daemon tells
    // the waiting callers with an error.
    for (auto &held : host->heldReplies)
        sd_bus_message_unref(held->call);
    host->heldReplies.clear();
    for (SniHost::HeldHostAnswer &held : host->heldHostAnswers)
        sd_bus_message_unref(held.call);
    host->heldHostAnswers.clear();
    for (WatcherRead &read : host->watcherReads)
        if (read.sentUsec == 0)
            read.sentUsec = -1;
}

} // namespace

bool StartWatcher(SniHost *host, std::string *error)
{
    if (host->watcher) {
        *error = "a watcher of this host runs already";
        return false;
    }
    // Without the replace flag this fails when another connection owns the name; ReplaceWatcher
    // and TakeOverWatcher pass the flag.
    if (!OpenWatcher(host, 0, &host->watcher, error))
        return false;
    host->watcherGeneration++;
    host->xappObjectsMade = 0;
    // A new watcher knows no items, so programs have to register again. The records of calls,
    // owners and signals are kept, which is why the Since functions take a starting index.
    host->registered.clear();
    host->registeredPaths.clear();
    if (host->scanOnStart)
        ScanBus(host);
    return true;
}

void AppletSizesAgain(SniHost *host, const std::string &service)
{
    // Repeats the size signal for the current object without touching sizedUsec, which keeps the
    // time of the first sizing. Does nothing for an unknown service.
    if (const XappObject *o = XappObjectOf(*host, service))
        EmitXappChange(host->watcher, o->path, {}, 24);
}

const XappObject *XappObjectOf(const SniHost &host, const std::string &service)
{
    // The generation test leaves out objects of earlier watchers and removed ones. The result
    // points into the host's list.
    for (const XappObject &o : host.xappObjectsShown)
        if (o.service == service && o.watcherGeneration == host.watcherGeneration)
            return &o;
    return nullptr;
}

void ScanBus(SniHost *host)
{
    // Only sends the question: the names and then the answers to Introspect arrive while PumpUntil
    // runs, and finds end up in scanFinds.
    if (host->watcher)
        sd_bus_call_method_async(host->watcher, nullptr, "org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                                 OnListNamesAnswer, host, "");
}

namespace {

bool NewWatcherTakesOver(SniHost *host, bool oldLivesOn, std::string *error)
{
    sd_bus *bus = nullptr;
    // The new watcher must own the name before the old one is touched; on failure the old one goes
    // on as before.
    if (!OpenWatcher(host, SD_BUS_NAME_REPLACE_EXISTING, &bus, error))
        return false;
    // The name went straight from the old watcher to the new one; the old one's
    // connection ends (when it does) only now, when it no longer owns the name.
    if (oldLivesOn) {
        // The old connection stays served, and replies held for it still go out, but
        // SendDueReplies no longer registers the item for them.
        if (host->watcher)
            host->formerWatchers.push_back(host->watcher);
    } else {
        // Must come before the close, while the watcher the calls were made to still exists, and
        // before the generation changes.
        DropHeldReplies(host);
        if (host->watcher)
            sd_bus_flush_close_unref(host->watcher);
    }
    host->watcher = bus;
    host->watcherGeneration++;
    host->xappObjectsMade = 0;
    host->registered.clear();
    host->registeredPaths.clear();
    if (host->scanOnStart)
        ScanBus(host);
    return true;
}

} // namespace

bool ReplaceWatcher(SniHost *host, std::string *error)
{
    return NewWatcherTakesOver(host, false, error);
}

// Unlike ReplaceWatcher, leaves the old watcher's connection open without the name, so its late
// answers can still reach the items.
bool TakeOverWatcher(SniHost *host, std::string *error)
{
    return NewWatcherTakesOver(host, true, error);
}

void AnnounceHost(SniHost *host)
{
    // Set before the signal goes out, so a program that reads the property in response sees true.
    // Without a watcher the value is kept for the next one.
    host->hostRegistered = true;
    if (host->watcher)
        sd_bus_emit_signal(host->watcher, kWatcherPath, kWatcherName,
                           "StatusNotifierHostRegistered", "");
}

void StopWatcher(SniHost *host)
{
    if (!host->watcher)
        return;
    // Held messages are released first. Closing the connection then makes the bus give up the
    // watcher name, which clients see as a change of owner.
    DropHeldReplies(host);
    sd_bus_flush_close_unref(host->watcher);
    host->watcher = nullptr;
    host->registered.clear();
    host->registeredPaths.clear();
}

bool PumpUntil(SniHost *host, int timeoutMs, const std::function<bool()> &done)
{
    int64_t deadline = MonotonicUsec() + int64_t(timeoutMs) * 1000;
    for (;;) {
        // Due work goes out before the connections are served, so what it queues is sent in the
        // same round.
        SendDueReplies(host, false);
        SendDueReads(host);
        SendDueXappChanges(host);
        ForgetDueItems(host);
        bool clientOpen = ProcessAll(host->client);
        bool watcherOpen = ProcessAll(host->watcher);
        for (sd_bus *extra : host->extraBuses)
            ProcessAll(extra);
        for (sd_bus *former : host->formerWatchers)
            ProcessAll(former);
        // Tested after serving, so even with a timeout of 0 the messages at hand are handled
        // before the answer is given.
        if (done && done())
            return true;
        int64_t now = MonotonicUsec();
        // Without a condition, running out of time is the expected end and counts as success.
        if (now >= deadline)
            return done ? done() : true;
        int64_t wake = deadline;
        if (!host->heldReplies.empty())
            wake = std::min(wake, host->heldReplies.front()->dueUsec);
        wake = std::min(wake, NextReadDue(*host));
        wake = std::min(wake, NextXappDue(*host));
        if (!host->pendingForgets.empty())
            wake = std::min(wake, host->pendingForgets.front().dueUsec);
        std::vector<struct pollfd> fds;
        std::vector<sd_bus *> buses = {clientOpen ? host->client : nullptr,
                                       watcherOpen ? host->watcher : nullptr};
        buses.insert(buses.end(), host->extraBuses.begin(), host->extraBuses.end());
        buses.insert(buses.end(), host->formerWatchers.begin(), host->formerWatchers.end());
        for (sd_bus *bus : buses) {
            if (!bus || sd_bus_is_open(bus) <= 0)
                continue;
            int events = sd_bus_get_events(bus);
            uint64_t busTimeout = 0;
            // sd-bus gives an absolute time on CLOCK_MONOTONIC in microseconds, so it compares
            // directly with MonotonicUsec; UINT64_MAX means it has no timeout.
            if (sd_bus_get_timeout(bus, &busTimeout) >= 0 && busTimeout != UINT64_MAX)
                wake = std::min(wake, int64_t(busTimeout));
            struct pollfd p = {sd_bus_get_fd(bus), short(events > 0 ? events : POLLIN), 0};
            fds.push_back(p);
        }
        // Rounded up so that the loop does not spin: with 1 microsecond left, (1 + 999) / 1000
        // waits 1 ms instead of 0. A time already past gives 0.
        int waitMs = int(std::max<int64_t>(0, (wake - now + 999) / 1000));
        // Conditions that do not come through a connection (a child's exit, a file)
        // are looked at again at least every 20 ms.
        waitMs = std::min(waitMs, 20);
        // The result is not needed, since the next round serves all connections anyway. Held host
        // answers are not part of wake and rely on the 20 ms limit.
        poll(fds.data(), nfds_t(fds.size()), waitMs);
    }
}

void PumpFor(SniHost *host, int ms)
{
    // With no condition the connections are served for the full time.
    PumpUntil(host, ms, nullptr);
}

std::string NameOwner(SniHost *host, const std::string &name)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    std::string owner;
    // Blocks without dispatching other messages, so it can be called inside a handler. A name
    // without an owner makes the bus answer with an error, and the result is then empty.
    int r = sd_bus_call_method(host->client, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                               name.c_str());
    const char *text = nullptr;
    if (r >= 0 && sd_bus_message_read(reply, "s", &text) >= 0 && text)
        owner = text;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return owner;
}

bool ParseListedItem(const std::string &entry, std::string *service, std::string *path)
{
    // An entry that is only a path names no service and is rejected. On false the outputs are not
    // written.
    if (entry.empty() || entry[0] == '/')
        return false;
    size_t slash = entry.find('/');
    if (slash == std::string::npos) {
        *service = entry;
        *path = kItemPath;
        return true;
    }
    // In ":1.5/Item" the slash is at 4 and the name ends there; in ":1.5@/Item" it is at 5 and the
    // name ends at 4, before the @. "@/Item" leaves no name and is rejected below.
    size_t end = slash > 0 && entry[slash - 1] == '@' ? slash - 1 : slash;
    if (end == 0)
        return false;
    *service = entry.substr(0, end);
    *path = entry.substr(slash);
    return true;
}

std::vector<std::string> AcceptedSince(const SniHost &host, size_t from)
{
    std::vector<std::string> out;
    // from is an earlier value of calls.size(), so only later calls are seen. A call whose reply
    // is still held is included unless it is to be refused.
    for (size_t i = from; i < host.calls.size(); i++)
        if (!host.calls[i].refused)
            out.push_back(host.calls[i].service);
    return out;
}

// Includes refused registrations, which AcceptedSince leaves out.
std::vector<std::string> CalledSince(const SniHost &host, size_t from)
{
    std::vector<std::string> out;
    for (size_t i = from; i < host.calls.size(); i++)
        out.push_back(host.calls[i].service);
    return out;
}

bool VanishedSince(const SniHost &host, const std::string &name, size_t from)
{
    for (size_t i = from; i < host.owners.size(); i++)
        if (host.owners[i].name == name && host.owners[i].newOwner.empty())
            return true;
    return false;
}

int SignalsSince(const SniHost &host, const std::string &sender, const std::string &member,
                 size_t from)
{
    int n = 0;
    // Messages carry the unique name of their sender, so sender has to be one such as ":1.5"; a
    // well-known name would match nothing.
    for (size_t i = from; i < host.itemSignals.size(); i++)
        if (host.itemSignals[i].sender == sender && host.itemSignals[i].member == member)
            n++;
    return n;
}

CallResult::CallResult(CallResult &&other) noexcept
    : r(other.r), errorName(std::move(other.errorName)),
      errorMessage(std::move(other.errorMessage)), reply(other.reply)
{
    // The reply has one owner; without this both destructors would release the same reference.
    other.reply = nullptr;
}

CallResult::~CallResult()
{
    sd_bus_message_unref(reply);
}

std::string CallResult::Describe() const
{
    if (ok())
        return "ok";
    return "error " + errorName + ": " + errorMessage;
}

sd_bus_message *NewCall(SniHost *host, const std::string &destination, const std::string &path,
                        const std::string &interface, const std::string &member)
{
    sd_bus_message *m = nullptr;
    // Returns null when sd-bus rejects one of the names. Callers skip the arguments then, and Call
    // reports the failure. A message returned here is released by Call or CallAsync.
    if (sd_bus_message_new_method_call(host->client, &m, destination.c_str(), path.c_str(),
                                       interface.c_str(), member.c_str()) < 0)
        return nullptr;
    return m;
}

// The call goes out without blocking, and both connections are served until its
// answer comes: the program may register with our watcher meanwhile (or a small
// item of the test answer from this very thread).
CallResult Call(SniHost *host, sd_bus_message *m, int timeoutMs)
{
    CallResult result;
    if (!m) {
        result.r = -EINVAL;
        result.errorName = "(no message)";
        return result;
    }
    sd_bus_message *answer = nullptr;
    sd_bus_slot *slot = nullptr;
    // The timeout is handed over in microseconds; when it runs out, sd-bus produces an error reply
    // that reaches OnCallAnswer like any other.
    result.r = sd_bus_call_async(host->client, &slot, m, OnCallAnswer, &answer,
                                 uint64_t(timeoutMs) * 1000);
    sd_bus_message_unref(m);
    if (result.r < 0) {
        result.errorName = "(not sent)";
        result.errorMessage = strerror(-result.r);
        return result;
    }
    // One second longer than the call's own timeout, so that sd-bus's error reply comes first: for
    // 5000 ms the pump may run for 6000.
    PumpUntil(host, timeoutMs + 1000, [&] { return answer != nullptr; });
    // Must happen before returning: it cancels a callback that has not run, which would otherwise
    // write to a local variable that no longer exists.
    sd_bus_slot_unref(slot);
    if (!answer) {
        result.r = -ETIMEDOUT;
        result.errorName = "(no answer)";
        result.errorMessage = "nothing came back, not even the bus's timeout";
        return result;
    }
    const sd_bus_error *error = sd_bus_message_get_error(answer);
    if (error) {
        // EIO fills in where no error number is known, so r stays negative for an error reply.
        result.r = -(sd_bus_message_get_errno(answer) ? sd_bus_message_get_errno(answer) : EIO);
        result.errorName = error->name ? error->name : "";
        result.errorMessage = error->message ? error->message : "";
        sd_bus_message_unref(answer);
        return result;
    }
    // The reference passes to the result, whose destructor releases it.
    result.reply = answer;
    return result;
}

CallResult MenuEvent(SniHost *host, const std::string &service, int32_t id, const char *eventId)
{
    sd_bus_message *m = NewCall(host, service, kMenuPath, kMenuInterface, "Event");
    if (m)
        sd_bus_message_append(m, "isvu", id, eventId, "i", 0, 0u);
    return Call(host, m);
}

AsyncCall *CallAsync(SniHost *host, sd_bus_message *m)
{
    if (!m)
        return nullptr;
    host->asyncCalls.emplace_back();
    // The callback writes into this entry, so the container must keep its elements in place until
    // the answer or the 10 second timeout has come. The result is null if the call could not be
    // sent, though the entry remains.
    AsyncCall *out = &host->asyncCalls.back();
    int r = sd_bus_call_async(host->client, nullptr, m, OnAsyncReply, out, 10 * 1000000);
    sd_bus_message_unref(m);
    return r >= 0 ? out : nullptr;
}

bool ReadVariant(sd_bus_message *m, BusValue *out)
{
    char type = 0;
    const char *contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents)
        return false;
    // The signature is stored before the value is read, so a caller can see the type even when
    // this code does not decode it.
    out->signature = contents;
    if (sd_bus_message_enter_container(m, 'v', contents) < 0)
        return false;
    const std::string &sig = out->signature;
    bool ok = true;
    if (sig == "s" || sig == "o" || sig == "g") {
        const char *text = nullptr;
        ok = sd_bus_message_read_basic(m, sig[0], &text) >= 0;
        if (ok)
            out->text = text;
    } else if (sig == "i") {
        int32_t v = 0;
        ok = sd_bus_message_read_basic(m, 'i', &v) >= 0;
        out->number = v;
    } else if (sig == "u") {
        uint32_t v = 0;
        ok = sd_bus_message_read_basic(m, 'u', &v) >= 0;
        out->number = v;
    } else if (sig == "b") {
        // sd-bus stores a boolean through a pointer to int, so a bool variable would be
        // overwritten past its end.
        int v = 0;
        ok = sd_bus_message_read_basic(m, 'b', &v) >= 0;
        out->number = v;
    } else if (sig == "as") {
        char **strv = nullptr;
        ok = sd_bus_message_read_strv(m, &strv) >= 0;
        for (char **s = strv; s && *s; s++) {
            // The strings are copied and then freed, because the array and its elements belong to
            // the caller.
            out->texts.push_back(*s);
            free(*s);
        }
        free(strv);
    } else if (sig == "a(iiay)") {
        ok = ReadPixmaps(m, &out->pixmaps);
    } else if (sig == "(sa(iiay)ss)") {
        const char *iconName = nullptr, *title = nullptr, *description = nullptr;
        // The conditions run in the order of the structure's members, and the first failure skips
        // the rest.
        ok = sd_bus_message_enter_container(m, 'r', "sa(iiay)ss") > 0 &&
             sd_bus_message_read(m, "s", &iconName) >= 0 &&
             ReadPixmaps(m, &out->toolTip.pixmaps) &&
             sd_bus_message_read(m, "ss", &title, &description) >= 0 &&
             sd_bus_message_exit_container(m) >= 0;
        if (ok) {
            out->toolTip.iconName = iconName;
            out->toolTip.title = title;
            out->toolTip.description = description;
        }
    } else {
        // A type not handled above counts as success: the value is skipped, so the read position
        // is right for what follows, and only the signature is filled in.
        ok = sd_bus_message_skip(m, contents) >= 0;
    }
    return ok && sd_bus_message_exit_container(m) >= 0;
}

bool GetAllProperties(SniHost *host, const std::string &service, const std::string &path,
                      const std::string &interface, PropertyMap *out, std::string *error)
{
    sd_bus_message *m = NewCall(host, service, path, "org.freedesktop.DBus.Properties", "GetAll");
    if (m)
        sd_bus_message_append(m, "s", interface.c_str());
    CallResult result = Call(host, m);
    if (!result.ok()) {
        *error = "GetAll(" + interface + ") on " + service + path + ": " + result.Describe();
        return false;
    }
    // On failure *out may already hold the entries read before the fault.
    if (!ReadPropertyArray(result.reply, out)) {
        *error = "GetAll(" + interface + ") on " + service + ": the answer is not a{sv} as expected";
        return false;
    }
    return true;
}

bool GetProperty(SniHost *host, const std::string &service, const std::string &path,
                 const std::string &interface, const std::string &name, BusValue *out,
                 std::string *error)
{
    sd_bus_message *m = NewCall(host, service, path, "org.freedesktop.DBus.Properties", "Get");
    if (m)
        sd_bus_message_append(m, "ss", interface.c_str(), name.c_str());
    CallResult result = Call(host, m);
    if (!result.ok()) {
        *error = "Get(" + interface + ", " + name + ") on " + service + ": " + result.Describe();
        return false;
    }
    if (!ReadVariant(result.reply, out)) {
        *error = "Get(" + name + ") on " + service + ": the answer is not a variant";
        return false;
    }
    return true;
}

bool GetMenuLayout(SniHost *host, const std::string &service, int32_t parentId, int32_t depth,
                   const std::vector<std::string> &names, uint32_t *revision, MenuNode *root,
                   std::string *error)
{
    sd_bus_message *m = NewCall(host, service, kMenuPath, kMenuInterface, "GetLayout");
    if (m) {
        sd_bus_message_append(m, "ii", parentId, depth);
        // An empty list of names still sends an array, so the call has its full signature.
        sd_bus_message_open_container(m, 'a', "s");
        for (const std::string &n : names)
            sd_bus_message_append(m, "s", n.c_str());
        sd_bus_message_close_container(m);
    }
    CallResult result = Call(host, m);
    if (!result.ok()) {
        *error = "GetLayout on " + service + ": " + result.Describe();
        return false;
    }
    // Checked as a whole before reading, so that a wrong type is reported with the signature that
    // came instead of as an unreadable layout.
    const char *sig = sd_bus_message_get_signature(result.reply, 1);
    if (!sig || strcmp(sig, "u(ia{sv}av)") != 0) {
        *error = "GetLayout on " + service + " answered with signature \"" +
                 std::string(sig ? sig : "") + "\", not u(ia{sv}av)";
        return false;
    }
    *root = MenuNode();
    // The revision must be read first because it precedes the layout. The root was reset just
    // above since ReadMenuNode adds children without clearing old ones.
    if (sd_bus_message_read(result.reply, "u", revision) < 0 || !ReadMenuNode(result.reply, root)) {
        *error = "GetLayout on " + service + ": the layout cannot be read as (ia{sv}av)";
        return false;
    }
    return true;
}

std::string MenuText(const MenuNode &node, const std::string &name)
{
    auto it = node.props.find(name);
    // A property that is missing, one of another type and an empty string all give the same
    // result.
    if (it == node.props.end() || it->second.signature != "s")
        return "";
    return it->second.text;
}
