#include "morvaine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dbus_menu.h"
#include "event_loop.h"
#include "options.h"
#include "quote.h"
#include "rollover.h"
#include "tray_items.h"

// Every run starts from the same state, also when a test runs the program twice in
// one process.
static void ResetProgramState()
{
    memset(g_items, 0, sizeof g_items);
    g_itemsShown = 0;
    g_blankOption = 0;
    g_retryDelayMs = 0;
    g_busFailed = 0;
    g_pendingCommand = COMMAND_NONE;
    g_commandMenuItem = nullptr;
    g_watcherOwner[0] = '\0';
    g_nearMidnight = 0;
    ResetQuoteRotation();
}

static int OnNameOwnerChanged(sd_bus_message *signal, void *, sd_bus_error *)
{
    const char *name, *oldOwner, *newOwner;
    if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0)
        return 0;
    if (strcmp(name, WATCHER_NAME) == 0)
        OnWatcherOwnerChanged(newOwner);
    return 0;
}

static int OnHostRegisteredSignal(sd_bus_message *, void *, sd_bus_error *)
{
    OnHostRegistered();
    return 0;
}

static int OnItemUnregisteredSignal(sd_bus_message *signal, void *, sd_bus_error *)
{
    const char *entry;
    if (sd_bus_message_read(signal, "s", &entry) >= 0)
        OnItemUnregistered(entry);
    return 0;
}

// XApp's watcher (Cinnamon's) shows each item to its applet as an object of its own
// under this path, which the applet sizes when it adds it.
static const char APPLET_OBJECT_PATH[] = "/org/x/StatusIcon";
static const char APPLET_OBJECT_INTERFACE[] = "org.x.StatusIcon";

// Reads a{sv} of an applet object's properties at the message's position: its Name
// (null when absent or empty) and whether IconSize is set. Below 0 when it cannot.
static int ReadAppletProperties(sd_bus_message *m, const char **name, bool *sized)
{
    *name = nullptr;
    *sized = false;
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char *property;
        r = sd_bus_message_read(m, "s", &property);
        if (r >= 0 && strcmp(property, "Name") == 0 &&
            sd_bus_message_enter_container(m, 'v', "s") > 0) {
            const char *value;
            r = sd_bus_message_read(m, "s", &value);
            if (r >= 0 && value[0] != '\0')
                *name = value;
            if (r >= 0)
                r = sd_bus_message_exit_container(m);
        } else if (r >= 0 && strcmp(property, "IconSize") == 0 &&
                   sd_bus_message_enter_container(m, 'v', "i") > 0) {
            int32_t size = 0;
            r = sd_bus_message_read(m, "i", &size);
            *sized = *sized || (r >= 0 && size > 0);
            if (r >= 0)
                r = sd_bus_message_exit_container(m);
        } else if (r >= 0) {
            r = sd_bus_message_skip(m, "v");
        }
        if (r >= 0)
            r = sd_bus_message_exit_container(m);
    }
    if (r >= 0)
        r = sd_bus_message_exit_container(m);
    return r;
}

static int OnAppletPropertiesSignal(sd_bus_message *signal, void *, sd_bus_error *)
{
    const char *interface, *name;
    bool sized;
    const char *sender = sd_bus_message_get_sender(signal);
    if (sender != nullptr && sd_bus_message_read(signal, "s", &interface) >= 0 &&
        strcmp(interface, APPLET_OBJECT_INTERFACE) == 0 &&
        ReadAppletProperties(signal, &name, &sized) >= 0)
        OnAppletObjectChanged(sender, sd_bus_message_get_path(signal), name, sized);
    return 0;
}

static int OnAppletObjectAddedSignal(sd_bus_message *signal, void *, sd_bus_error *)
{
    const char *sender = sd_bus_message_get_sender(signal);
    const char *path;
    if (sender == nullptr || sd_bus_message_read(signal, "o", &path) < 0 ||
        sd_bus_message_enter_container(signal, 'a', "{sa{sv}}") < 0)
        return 0;
    while (sd_bus_message_enter_container(signal, 'e', "sa{sv}") > 0) {
        const char *interface, *name;
        bool sized;
        if (sd_bus_message_read(signal, "s", &interface) < 0)
            return 0;
        if (strcmp(interface, APPLET_OBJECT_INTERFACE) == 0) {
            if (ReadAppletProperties(signal, &name, &sized) >= 0)
                OnAppletObjectChanged(sender, path, name, sized);
            return 0;
        }
        if (sd_bus_message_skip(signal, "a{sv}") < 0 || sd_bus_message_exit_container(signal) < 0)
            return 0;
    }
    return 0;
}

static int OnAppletObjectRemovedSignal(sd_bus_message *signal, void *, sd_bus_error *)
{
    const char *sender = sd_bus_message_get_sender(signal);
    const char *path;
    if (sender != nullptr && sd_bus_message_read(signal, "o", &path) >= 0)
        OnAppletObjectRemoved(sender, path);
    return 0;
}

// Follows XApp's watcher's objects for its applet: on Cinnamon the items register at
// the applet's pace (panel_host).
static int WatchAppletObjects()
{
    int r = sd_bus_add_match(g_bus, nullptr,
                             "type='signal',interface='org.freedesktop.DBus.Properties',"
                             "member='PropertiesChanged',path_namespace='/org/x/StatusIcon',"
                             "arg0='org.x.StatusIcon'",
                             OnAppletPropertiesSignal, nullptr);
    if (r >= 0)
        r = sd_bus_match_signal(g_bus, nullptr, nullptr, APPLET_OBJECT_PATH,
                                "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
                                OnAppletObjectAddedSignal, nullptr);
    if (r >= 0)
        r = sd_bus_match_signal(g_bus, nullptr, nullptr, APPLET_OBJECT_PATH,
                                "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved",
                                OnAppletObjectRemovedSignal, nullptr);
    return r;
}

// Follows the owner of the watcher's name: a panel that starts, or restarts, and
// GNOME's at screen unlock, comes as a new owner. Subscribed before asking, so that
// no change between the two goes unseen. The owner's unique name goes to owner ("":
// none).
static bool WatchWatcher(char (&owner)[sizeof g_watcherOwner])
{
    owner[0] = '\0';
    int r = sd_bus_add_match(g_bus, nullptr,
                             "type='signal',sender='org.freedesktop.DBus',"
                             "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                             "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                             OnNameOwnerChanged, nullptr);
    if (r >= 0)
        r = sd_bus_match_signal(g_bus, nullptr, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                                "StatusNotifierHostRegistered", OnHostRegisteredSignal, nullptr);
    if (r >= 0)
        r = sd_bus_match_signal(g_bus, nullptr, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                                "StatusNotifierItemUnregistered", OnItemUnregisteredSignal,
                                nullptr);
    if (r >= 0)
        r = WatchAppletObjects();
    sd_bus_message *reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (r >= 0)
        r = sd_bus_call_method(g_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                               WATCHER_NAME);
    // No owner is an answer too.
    if (r < 0 && sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER))
        r = 0;
    const char *name = nullptr;
    if (r >= 0 && reply != nullptr && sd_bus_message_read(reply, "s", &name) >= 0)
        snprintf(owner, sizeof owner, "%s", name);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0)
        fprintf(stderr, "morvaine: cannot watch for a panel on the session bus: %s\n",
                strerror(-r));
    return r >= 0;
}

static bool JoinSessionBus()
{
    int r = sd_bus_open_user_with_description(&g_bus, "morvaine");
    if (r < 0) {
        fprintf(stderr, "morvaine: cannot connect to the session bus: %s\n", strerror(-r));
        return false;
    }
    r = sd_bus_request_name(g_bus, PROGRAM_BUS_NAME, 0);
    if (r == -EEXIST) {
        fprintf(stderr, "morvaine: already running in this session\n");
        return false;
    }
    if (r < 0) {
        fprintf(stderr, "morvaine: cannot connect to the session bus: %s\n", strerror(-r));
        return false;
    }
    return true;
}

// One rollover decision, carried out in order: re-arm, then rebuild.
static void OnRolloverTick()
{
    RolloverOutcome outcome = OnRolloverTimer();
    if (outcome.rearm)
        ArmRolloverTimer(outcome.intervalMs);
    if (outcome.rebuild)
        RebuildTrayItems();
}

static int RunLoop()
{
    for (;;) {
        if (g_busFailed != 0)
            return 1;
        // A menu's click that ends the program or replaces the set may wait a moment
        // for the host to close that menu, its connection still answering.
        bool held = (g_pendingCommand == COMMAND_EXIT || g_pendingCommand == COMMAND_REBUILD) &&
                    HoldForMenuClose();
        if (g_pendingCommand == COMMAND_EXIT && !held)
            return 0;
        if (g_pendingCommand == COMMAND_REBUILD && !held) {
            g_pendingCommand = COMMAND_NONE;
            RebuildTrayItems();
            continue;
        }
        if (g_pendingCommand == COMMAND_NEXT_QUOTE) {
            g_pendingCommand = COMMAND_NONE;
            ShowNextQuote();
            continue;
        }
        sd_bus *buses[1 + ICON_LAST];
        buses[0] = g_bus;
        int count = 1 + CollectItemBuses(buses + 1);
        switch (WaitForEvent(buses, count)) {
        case EVENT_NONE:
            ContinueRegistration();
            break;
        case EVENT_ROLLOVER_TIMER:
        case EVENT_CLOCK_CHANGED:
            OnRolloverTick();
            break;
        case EVENT_ZONE_CHANGED:
            tzset();
            OnRolloverTick();
            break;
        case EVENT_RETRY_TIMER:
            RetryRegistration();
            break;
        case EVENT_END_SIGNAL:
            return 0;
        case EVENT_BUS_FAILED:
            fprintf(stderr, "morvaine: lost the connection to the session bus\n");
            return 1;
        }
    }
}

int MorvaineMain(int argc, char **argv)
{
    ResetProgramState();
    switch (ParseOptions(argc, argv)) {
    case OPTIONS_RUN:
        break;
    case OPTIONS_DONE:
        return 0;
    case OPTIONS_INVALID:
        return 2;
    }

    char watcherOwner[sizeof g_watcherOwner];
    int status = 1;
    bool loopOpen = false;
    if (JoinSessionBus() && WatchWatcher(watcherOwner)) {
        loopOpen = OpenEventLoop();
        if (!loopOpen)
            fprintf(stderr, "morvaine: cannot set up its timers: %s\n", strerror(errno));
    }
    if (loopOpen) {
        OnWatcherOwnerChanged(watcherOwner);
        // The items come at once: there is no dialog to wait for. The rollover
        // decision is taken now as well, so that a start just before midnight turns
        // the date on time.
        if (AddTrayItems()) {
            OnRolloverTick();
            status = RunLoop();
        }
    }
    RemoveTrayItems();
    if (loopOpen)
        CloseEventLoop();
    g_bus = sd_bus_flush_close_unref(g_bus);
    return status;
}
