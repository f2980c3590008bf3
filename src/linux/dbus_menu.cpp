#include "dbus_menu.h"

#include <cstdlib>
#include <cstring>

#include "resources.h"

static const char MENU_INTERFACE[] = "com.canonical.dbusmenu";
static const char UNKNOWN_ENTRY_ERROR[] = "com.canonical.dbusmenu.Error.UnknownId";

// The root's children, top to bottom: the quotation first, where a host that shows no
// tooltips (GNOME's extension) still shows it whole.
static const int MENU_ORDER[] = {
    MENU_QUOTE_LINE_1, MENU_QUOTE_LINE_2, MENU_QUOTE_LINE_3, MENU_QUOTE_SEPARATOR,
    MENU_NEXT_QUOTE, MENU_ADD_BLANK, MENU_REGROUP, MENU_SEPARATOR, MENU_EXIT
};

static bool EntryExists(int id)
{
    return id >= MENU_ROOT && id <= MENU_QUOTE_SEPARATOR;
}

static bool IsSeparator(int id)
{
    return id == MENU_SEPARATOR || id == MENU_QUOTE_SEPARATOR;
}

static bool IsQuoteLine(int id)
{
    return id >= MENU_QUOTE_LINE_1 && id <= MENU_QUOTE_LINE_3;
}

static TrayItem *ItemOf(void *userdata)
{
    return (TrayItem *)userdata;
}

// Room for a label with every underscore doubled.
static const size_t LABEL_SIZE = 512;

// The text of an entry, in buffer; null for the root and the separators. An
// underscore in a dbusmenu label marks the access key: one in a quotation is doubled
// so that it shows as itself.
static const char *EntryLabel(const TrayItem *item, int id, char (&buffer)[LABEL_SIZE])
{
    const char *text = nullptr;
    switch (id) {
    case MENU_NEXT_QUOTE:
        text = "Next quotation";
        break;
    case MENU_ADD_BLANK:
        text = "Add BLANK to left of date";
        break;
    case MENU_REGROUP:
        text = "Regroup";
        break;
    case MENU_EXIT:
        text = "Exit";
        break;
    default:
        if (!IsQuoteLine(id))
            return nullptr;
        text = LoadResourceString(QuoteLineId(item->quote, ICON_WEEKDAY + id - MENU_QUOTE_LINE_1));
    }
    size_t n = 0;
    for (const char *c = text; *c != '\0' && n + 2 < LABEL_SIZE; c++) {
        if (*c == '_')
            buffer[n++] = '_';
        buffer[n++] = *c;
    }
    buffer[n] = '\0';
    return buffer;
}

// True when the caller asked for this property (an empty list asks for all).
static bool Wanted(char **names, const char *name)
{
    if (names == nullptr || names[0] == nullptr)
        return true;
    for (char **n = names; *n != nullptr; n++)
        if (strcmp(*n, name) == 0)
            return true;
    return false;
}

static int AppendStringProperty(sd_bus_message *reply, char **names, const char *name,
                                const char *value)
{
    if (!Wanted(names, name))
        return 0;
    return sd_bus_message_append(reply, "{sv}", name, "s", value);
}

// The a{sv} of one entry. Properties at their default (visible, enabled, a plain
// item) are left out, as the protocol asks. The quotation's lines are enabled too:
// GNOME's menus and Qt's (Plasma) let the keyboard, and so a screen reader, reach no
// entry that is not, and hosts show no tooltips (GNOME) or show one only under the
// pointer. Choosing one does nothing (OnMenuEvent); the quotation marks and the
// separator below them tell them from the commands.
static int AppendProperties(sd_bus_message *reply, const TrayItem *item, int id, char **names)
{
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    if (r < 0)
        return r;
    char label[LABEL_SIZE];
    if (id == MENU_ROOT)
        r = AppendStringProperty(reply, names, "children-display", "submenu");
    else if (IsSeparator(id))
        r = AppendStringProperty(reply, names, "type", "separator");
    else
        r = AppendStringProperty(reply, names, "label", EntryLabel(item, id, label));
    if (r >= 0 && id == MENU_ADD_BLANK) {
        r = AppendStringProperty(reply, names, "toggle-type", "checkmark");
        if (r >= 0 && Wanted(names, "toggle-state"))
            r = sd_bus_message_append(reply, "{sv}", "toggle-state", "i", g_blankOption);
    }
    if (r < 0)
        return r;
    return sd_bus_message_close_container(reply);
}

// One entry as (ia{sv}av), its children as variants of the same, to the depth asked
// (-1: all).
static int AppendLayout(sd_bus_message *reply, const TrayItem *item, int id, int depth,
                        char **names)
{
    int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    if (r >= 0)
        r = sd_bus_message_append(reply, "i", id);
    if (r >= 0)
        r = AppendProperties(reply, item, id, names);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "v");
    if (r >= 0 && id == MENU_ROOT && depth != 0) {
        for (int child : MENU_ORDER) {
            r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
            if (r >= 0)
                r = AppendLayout(reply, item, child, depth - 1, names);
            if (r >= 0)
                r = sd_bus_message_close_container(reply);
            if (r < 0)
                break;
        }
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

static void FreeStrv(char **strv)
{
    if (strv == nullptr)
        return;
    for (char **s = strv; *s != nullptr; s++)
        free(*s);
    free(strv);
}

static int UnknownEntry(sd_bus_error *error, int id)
{
    return sd_bus_error_setf(error, UNKNOWN_ENTRY_ERROR, "no menu entry %d", id);
}

static int GetLayout(sd_bus_message *call, void *userdata, sd_bus_error *error)
{
    int32_t parent, depth;
    char **names = nullptr;
    int r = sd_bus_message_read(call, "ii", &parent, &depth);
    if (r >= 0)
        r = sd_bus_message_read_strv(call, &names);
    if (r >= 0 && !EntryExists(parent))
        r = UnknownEntry(error, parent);
    sd_bus_message *reply = nullptr;
    if (r >= 0)
        r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0)
        r = sd_bus_message_append(reply, "u", ItemOf(userdata)->menuRevision);
    if (r >= 0)
        r = AppendLayout(reply, ItemOf(userdata), parent, depth, names);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    FreeStrv(names);
    return r;
}

// (ia{sv}) for each id asked for that exists; unknown ids are left out.
static int GetGroupProperties(sd_bus_message *call, void *userdata, sd_bus_error *)
{
    const int32_t *ids = nullptr;
    size_t size = 0;
    char **names = nullptr;
    int r = sd_bus_message_read_array(call, 'i', (const void **)&ids, &size);
    if (r >= 0)
        r = sd_bus_message_read_strv(call, &names);
    sd_bus_message *reply = nullptr;
    if (r >= 0)
        r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (size_t i = 0; r >= 0 && i < size / sizeof *ids; i++) {
        if (!EntryExists(ids[i]))
            continue;
        r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0)
            r = sd_bus_message_append(reply, "i", ids[i]);
        if (r >= 0)
            r = AppendProperties(reply, ItemOf(userdata), ids[i], names);
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    FreeStrv(names);
    return r;
}

static int GetProperty(sd_bus_message *call, void *userdata, sd_bus_error *error)
{
    int32_t id;
    const char *name;
    int r = sd_bus_message_read(call, "is", &id, &name);
    if (r < 0)
        return r;
    if (!EntryExists(id))
        return UnknownEntry(error, id);
    // A property the entry does not have is an error, as an unknown id is.
    char label[LABEL_SIZE];
    if (strcmp(name, "label") == 0 && EntryLabel(ItemOf(userdata), id, label) != nullptr)
        return sd_bus_reply_method_return(call, "v", "s", label);
    if (strcmp(name, "type") == 0 && IsSeparator(id))
        return sd_bus_reply_method_return(call, "v", "s", "separator");
    if (strcmp(name, "children-display") == 0 && id == MENU_ROOT)
        return sd_bus_reply_method_return(call, "v", "s", "submenu");
    if (strcmp(name, "toggle-type") == 0 && id == MENU_ADD_BLANK)
        return sd_bus_reply_method_return(call, "v", "s", "checkmark");
    if (strcmp(name, "toggle-state") == 0 && id == MENU_ADD_BLANK)
        return sd_bus_reply_method_return(call, "v", "i", g_blankOption);
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu entry %d has no property %s",
                             id, name);
}

// The reply of the group calls: the ids asked for that have no entry, after (for
// AboutToShowGroup) the list of entries that need an update, which is always empty.
static int ReplyWithUnknownIds(sd_bus_message *call, bool updatesFirst, const int32_t *unknown,
                               size_t count)
{
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0 && updatesFirst)
        r = sd_bus_message_append(reply, "ai", 0);
    if (r >= 0)
        r = sd_bus_message_append_array(reply, 'i', unknown, count * sizeof *unknown);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// A click on an entry. Hosts also send "opened", "closed" and "hovered", which change
// nothing shown; nor does choosing a line of the quotation, which is there to be read
// (the host closes the menu, as after any entry). Whether the menu is open is noted: GNOME's
// extension sends "closed" after "clicked", and a click that replaces the set or ends
// the program waits for it (tray_items).
static void OnMenuEvent(TrayItem *item, int id, const char *eventId)
{
    if (strcmp(eventId, "opened") == 0)
        item->menuOpen = true;
    if (strcmp(eventId, "closed") == 0)
        item->menuOpen = false;
    if (strcmp(eventId, "clicked") != 0)
        return;
    if (id == MENU_ADD_BLANK || id == MENU_REGROUP || id == MENU_EXIT)
        g_commandMenuItem = item;
    switch (id) {
    case MENU_NEXT_QUOTE:
        RequestCommand(COMMAND_NEXT_QUOTE);
        break;
    case MENU_ADD_BLANK:
        // At once: there is no "Ok" to wait for, the menu closes by itself.
        g_blankOption = g_blankOption == 1 ? 0 : 1;
        RequestCommand(COMMAND_REBUILD);
        break;
    case MENU_REGROUP:
        RequestCommand(COMMAND_REBUILD);
        break;
    case MENU_EXIT:
        RequestCommand(COMMAND_EXIT);
        break;
    }
}

static int Event(sd_bus_message *call, void *userdata, sd_bus_error *error)
{
    int32_t id;
    const char *eventId;
    int r = sd_bus_message_read(call, "is", &id, &eventId);
    if (r >= 0)
        r = sd_bus_message_skip(call, "vu");
    if (r < 0)
        return r;
    if (!EntryExists(id))
        return UnknownEntry(error, id);
    OnMenuEvent(ItemOf(userdata), id, eventId);
    return sd_bus_reply_method_return(call, "");
}

// Several events at once; the reply lists the ids that do not exist, and it is an
// error when none does.
static int EventGroup(sd_bus_message *call, void *userdata, sd_bus_error *error)
{
    int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
    if (r < 0)
        return r;
    int32_t unknown[16];
    size_t unknownCount = 0, known = 0, count = 0;
    int32_t id = 0;
    while ((r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
        const char *eventId;
        r = sd_bus_message_read(call, "is", &id, &eventId);
        if (r >= 0)
            r = sd_bus_message_skip(call, "vu");
        if (r >= 0)
            r = sd_bus_message_exit_container(call);
        if (r < 0)
            return r;
        count++;
        if (EntryExists(id)) {
            known++;
            OnMenuEvent(ItemOf(userdata), id, eventId);
        } else if (unknownCount < sizeof unknown / sizeof *unknown) {
            unknown[unknownCount++] = id;
        }
    }
    if (r < 0)
        return r;
    if (count > 0 && known == 0)
        return UnknownEntry(error, id);
    return ReplyWithUnknownIds(call, false, unknown, unknownCount);
}

// The menu never needs updating before it is shown: a new quotation comes with
// LayoutUpdated.
static int AboutToShow(sd_bus_message *call, void *, sd_bus_error *error)
{
    int32_t id;
    int r = sd_bus_message_read(call, "i", &id);
    if (r < 0)
        return r;
    if (!EntryExists(id))
        return UnknownEntry(error, id);
    return sd_bus_reply_method_return(call, "b", 0);
}

// As EventGroup: the ids that do not exist listed, and an error when none does.
static int AboutToShowGroup(sd_bus_message *call, void *, sd_bus_error *error)
{
    const int32_t *ids = nullptr;
    size_t size = 0;
    int r = sd_bus_message_read_array(call, 'i', (const void **)&ids, &size);
    if (r < 0)
        return r;
    size_t count = size / sizeof *ids, known = 0;
    int32_t unknown[16];
    size_t unknownCount = 0;
    for (size_t i = 0; i < count; i++) {
        if (EntryExists(ids[i]))
            known++;
        else if (unknownCount < sizeof unknown / sizeof *unknown)
            unknown[unknownCount++] = ids[i];
    }
    if (count > 0 && known == 0)
        return UnknownEntry(error, ids[0]);
    return ReplyWithUnknownIds(call, true, unknown, unknownCount);
}

static int GetVersion(sd_bus *, const char *, const char *, const char *,
                      sd_bus_message *reply, void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "u", 3);
}

static int GetMenuString(sd_bus *, const char *, const char *, const char *property,
                         sd_bus_message *reply, void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "s", strcmp(property, "TextDirection") == 0 ? "ltr"
                                                                                    : "normal");
}

static int GetIconThemePath(sd_bus *, const char *, const char *, const char *,
                            sd_bus_message *reply, void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "as", 0);
}

static const sd_bus_vtable MENU_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", GetVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", GetMenuString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", GetMenuString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", GetIconThemePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", GetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", GetGroupProperties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", GetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", Event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", EventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", AboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", AboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END
};

int AddMenuObject(TrayItem *item)
{
    return sd_bus_add_object_vtable(item->bus, &item->menuSlot, MENU_PATH, MENU_INTERFACE,
                                    MENU_VTABLE, item);
}

// The new lines as ItemsPropertiesUpdated: GNOME's extension, on LayoutUpdated, reads
// only the entries' types and keeps the labels it has. Other hosts read the new
// layout.
static int SendQuoteLabels(TrayItem *item)
{
    sd_bus_message *signal = nullptr;
    int r = sd_bus_message_new_signal(item->bus, &signal, MENU_PATH, MENU_INTERFACE,
                                      "ItemsPropertiesUpdated");
    if (r >= 0)
        r = sd_bus_message_open_container(signal, 'a', "(ia{sv})");
    for (int id = MENU_QUOTE_LINE_1; id <= MENU_QUOTE_LINE_3 && r >= 0; id++) {
        char label[LABEL_SIZE];
        r = sd_bus_message_open_container(signal, 'r', "ia{sv}");
        if (r >= 0)
            r = sd_bus_message_append(signal, "ia{sv}", id, 1, "label", "s",
                                      EntryLabel(item, id, label));
        if (r >= 0)
            r = sd_bus_message_close_container(signal);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(signal);
    if (r >= 0)
        r = sd_bus_message_append(signal, "a(ias)", 0);
    if (r >= 0)
        r = sd_bus_send(nullptr, signal, nullptr);
    sd_bus_message_unref(signal);
    return r;
}

void EmitNewMenuQuote(TrayItem *item)
{
    item->menuRevision++;
    SendQuoteLabels(item);
    sd_bus_emit_signal(item->bus, MENU_PATH, MENU_INTERFACE, "LayoutUpdated", "ui",
                       item->menuRevision, (int32_t)MENU_ROOT);
}
