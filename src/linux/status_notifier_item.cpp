#include "status_notifier_item.h"

#include <cstring>
#include <strings.h>

#include "dbus_menu.h"
#include "item_names.h"
#include "resources.h"

static const char ITEM_INTERFACE[] = "org.kde.StatusNotifierItem";

static TrayItem *ItemOf(void *userdata)
{
    return (TrayItem *)userdata;
}

// The tip of an item: its line of the quotation, or the spacer's fixed text.
static const char *ItemTip(const TrayItem *item)
{
    if (item->role == ICON_SPACER)
        return LINUX_SPACER_TIP;
    return LoadResourceString(QuoteLineId(item->quote, item->role));
}

static int GetStringProperty(sd_bus *, const char *, const char *, const char *property,
                             sd_bus_message *reply, void *userdata, sd_bus_error *)
{
    const TrayItem *item = ItemOf(userdata);
    const char *value = "";
    // The names come from the item's picture, which it keeps for its whole life (a new
    // date is a new set of items), and the host, which is known before the item is on
    // the bus and stays while it is registered: what a host read of them stays true
    // while the item lives, and a screen reader says what the picture shows, also after
    // midnight before the new set is there.
    char name[ITEM_NAME_SIZE];
    if (strcmp(property, "Category") == 0)
        value = "ApplicationStatus";
    else if (strcmp(property, "Id") == 0)
        value = ItemId(item->role);
    else if (strcmp(property, "Title") == 0)
        value = ItemTitle(item->role, item->imageId, g_plainTitle == 1, name);
    else if (strcmp(property, "Status") == 0)
        value = "Active"; // waybar and XFCE hide Passive items
    // IconName, OverlayIconName, AttentionIconName, AttentionMovieName and
    // IconThemePath stay empty: the picture comes as a pixmap.
    return sd_bus_message_append(reply, "s", value);
}

// One picture: width, height, ARGB32 bytes, drawn straight into the message. The 16
// px one is always sent, transparent if the group has none.
static int AppendPixmap(sd_bus_message *reply, int32_t imageId, int size)
{
    int r = sd_bus_message_open_container(reply, 'r', "iiay");
    if (r >= 0)
        r = sd_bus_message_append(reply, "ii", size, size);
    void *argb = nullptr;
    size_t bytes = (size_t)size * size * 4;
    if (r >= 0)
        r = sd_bus_message_append_array_space(reply, 'y', bytes, &argb);
    if (r >= 0 && !LoadIconPixmap(imageId, size, (uint8_t *)argb))
        memset(argb, 0, bytes);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

// The item's picture at every size the host is offered, made for each size so that
// the host draws one one to one rather than scaling the 16 px one.
static int GetIconPixmap(sd_bus *, const char *, const char *, const char *,
                         sd_bus_message *reply, void *userdata, sd_bus_error *)
{
    int32_t imageId = ItemOf(userdata)->imageId;
    int sizes[PIXMAP_MAX_SIZES];
    int count = PixmapSizes(imageId, g_offeredPixmapSizes, sizes);
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (int i = 0; i < count && r >= 0; i++)
        r = AppendPixmap(reply, imageId, sizes[i]);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

static int GetNoPixmaps(sd_bus *, const char *, const char *, const char *,
                        sd_bus_message *reply, void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "a(iiay)", 0);
}

// None until the item announced itself again, then its own picture: the host reads a
// changed attention picture as news and sends the item's picture anew; with Status
// Active no host draws the attention picture, and it is the same picture besides.
static int GetAttentionIconPixmap(sd_bus *bus, const char *path, const char *interface,
                                  const char *property, sd_bus_message *reply, void *userdata,
                                  sd_bus_error *error)
{
    if (!ItemOf(userdata)->announcedAgain)
        return GetNoPixmaps(bus, path, interface, property, reply, userdata, error);
    return GetIconPixmap(bus, path, interface, property, reply, userdata, error);
}

// The whole line goes in the title: LXQt shows only the title, and waybar reads the
// description as markup, which a quotation's "&" or "<" would break.
static int GetToolTip(sd_bus *, const char *, const char *, const char *,
                      sd_bus_message *reply, void *userdata, sd_bus_error *)
{
    return sd_bus_message_append(reply, "(sa(iiay)ss)", "", 0, ItemTip(ItemOf(userdata)), "");
}

static int GetWindowId(sd_bus *, const char *, const char *, const char *,
                       sd_bus_message *reply, void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "i", 0);
}

// waybar takes a missing ItemIsMenu for true and would open the menu on a left click.
static int GetItemIsMenu(sd_bus *, const char *, const char *, const char *,
                         sd_bus_message *reply, void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "b", 0);
}

static int GetMenu(sd_bus *, const char *, const char *, const char *,
                   sd_bus_message *reply, void *, sd_bus_error *)
{
    return sd_bus_message_append(reply, "o", MENU_PATH);
}

// A left click (most hosts) or a middle click: the next quotation, as a left click on
// a date icon does on Windows. A click on the spacer does nothing.
static int Activate(sd_bus_message *call, void *userdata, sd_bus_error *)
{
    int32_t x, y;
    int r = sd_bus_message_read(call, "ii", &x, &y);
    if (r < 0)
        return r;
    if (ItemOf(userdata)->role != ICON_SPACER)
        RequestCommand(COMMAND_NEXT_QUOTE);
    return sd_bus_reply_method_return(call, "");
}

// swaybar's right click, for hosts without dbusmenu: there is no menu of our own to
// draw, so it does nothing.
static int ContextMenu(sd_bus_message *call, void *, sd_bus_error *)
{
    int32_t x, y;
    int r = sd_bus_message_read(call, "ii", &x, &y);
    if (r < 0)
        return r;
    return sd_bus_reply_method_return(call, "");
}

static int Scroll(sd_bus_message *call, void *, sd_bus_error *)
{
    int32_t delta;
    const char *orientation;
    int r = sd_bus_message_read(call, "is", &delta, &orientation);
    if (r < 0)
        return r;
    return sd_bus_reply_method_return(call, "");
}

// On Wayland a host hands over an activation token before Activate, SecondaryActivate
// and menu events (Plasma 6, GNOME), for a window the item might open. The program
// opens none: the token is taken and not used.
static int ProvideXdgActivationToken(sd_bus_message *call, void *, sd_bus_error *)
{
    const char *token;
    int r = sd_bus_message_read(call, "s", &token);
    if (r < 0)
        return r;
    return sd_bus_reply_method_return(call, "");
}

static const sd_bus_vtable ITEM_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", GetStringProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", GetStringProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", GetStringProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", GetStringProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", GetWindowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", GetStringProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetIconPixmap, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    // No IconAccessibleDesc: GNOME's extension names an icon by it only when it read it
    // before it made the icon (now and then; by the Title otherwise), and xfce4-panel
    // shows it in the tip as a second line. The Title says the date in words.
    SD_BUS_PROPERTY("OverlayIconName", "s", GetStringProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", GetNoPixmaps, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", GetStringProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", GetAttentionIconPixmap, 0, 0), // NewAttentionIcon tells
    SD_BUS_PROPERTY("AttentionMovieName", "s", GetStringProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", GetStringProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetToolTip, 0, 0), // NewToolTip tells
    SD_BUS_PROPERTY("ItemIsMenu", "b", GetItemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", GetMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", Activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", Activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", ContextMenu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", Scroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ProvideXdgActivationToken", "s", "", ProvideXdgActivationToken,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END
};

// Sees every message to the item before it is dispatched. GNOME's extension draws an
// item once it has read its properties (before it answers the registration), and
// xfce4-panel's systray saves its list of items before it reads the item's menu; the
// next item must come only after that, so the reads are noted on the record.
static int NoteHostRead(sd_bus_message *message, void *userdata, sd_bus_error *)
{
    TrayItem *item = ItemOf(userdata);
    const char *sender = sd_bus_message_get_sender(message);
    const char *path = sd_bus_message_get_path(message);
    if (sender == nullptr || path == nullptr ||
        (sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "GetAll") <= 0 &&
         sd_bus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get") <= 0))
        return 0;
    bool byWatcher = strcmp(sender, g_watcherOwner) == 0;
    if (strcmp(path, ITEM_PATH) == 0) {
        item->readByAny = true;
        item->readByHost = item->readByHost || byWatcher;
    } else if (strcmp(path, MENU_PATH) == 0) {
        item->menuReadByAny = true;
        item->menuReadByHost = item->menuReadByHost || byWatcher;
    }
    return 0; // dispatched as ever
}

int OpenItemConnection(TrayItem *item)
{
    int r = sd_bus_open_user_with_description(&item->bus, ItemId(item->role));
    // The filter lives as long as the connection: no slot is kept.
    if (r >= 0)
        r = sd_bus_add_filter(item->bus, nullptr, NoteHostRead, item);
    return r;
}

// GNOME's extension (AppIndicators 59) looks through the bus for StatusNotifierItem
// objects when its watcher starts and registers each one it finds, in the order it
// finds them; an item found before its own registration stands out of place. So the
// objects are there only from just before the item registers: the registration and
// any later answer to such a search leave on the same connection, the registration
// first.
int ExportItemObjects(TrayItem *item)
{
    if (item->itemSlot != nullptr)
        return 0;
    int r = sd_bus_add_object_vtable(item->bus, &item->itemSlot, ITEM_PATH, ITEM_INTERFACE,
                                     ITEM_VTABLE, item);
    if (r >= 0)
        r = AddMenuObject(item);
    if (r < 0)
        UnexportItemObjects(item);
    return r;
}

void UnexportItemObjects(TrayItem *item)
{
    item->itemSlot = sd_bus_slot_unref(item->itemSlot);
    item->menuSlot = sd_bus_slot_unref(item->menuSlot);
}

void EmitNewToolTip(TrayItem *item)
{
    sd_bus_emit_signal(item->bus, ITEM_PATH, ITEM_INTERFACE, "NewToolTip", "");
}

void AnnounceItemAgain(TrayItem *item)
{
    item->announcedAgain = true;
    sd_bus_emit_signal(item->bus, ITEM_PATH, ITEM_INTERFACE, "NewAttentionIcon", "");
}

bool IsAppletNameOf(const TrayItem *item, const char *name)
{
    const char *unique = nullptr;
    if (item->bus != nullptr && sd_bus_get_unique_name(item->bus, &unique) >= 0 &&
        strcmp(name, unique) == 0)
        return true;
    char title[ITEM_NAME_SIZE];
    return strcasecmp(name, ItemTitle(item->role, item->imageId, g_plainTitle == 1, title)) == 0 ||
           strcasecmp(name, ItemId(item->role)) == 0;
}
