// One StatusNotifierItem: the org.kde.StatusNotifierItem object that a panel reads
// (id, title, picture, tip) and calls (clicks), on the item's own connection. A click
// is noted as the pending command, and a read by the watcher's owner on the record.
#ifndef MORVAINE_STATUS_NOTIFIER_ITEM_H
#define MORVAINE_STATUS_NOTIFIER_ITEM_H

#include "tray_item.h"

// Opens the item's connection (item->bus), with a filter that notes the host's reads;
// nothing is exported on it yet. Below 0 (a negative errno) when the bus fails.
int OpenItemConnection(TrayItem *item);

// Exports the item's StatusNotifierItem and menu objects (kept in its slots), just
// before it registers; nothing when they are. Below 0 when the bus fails.
int ExportItemObjects(TrayItem *item);
// Takes both objects off the bus; the record keeps what they show.
void UnexportItemObjects(TrayItem *item);

// Tells the panel that the item's tip changed.
void EmitNewToolTip(TrayItem *item);
// The item's one fresh announcement: from now on its attention picture is its own
// picture, and the panel is told so (NewAttentionIcon).
void AnnounceItemAgain(TrayItem *item);

// Whether name is what XApp's watcher names the object that shows the item: the
// item's unique bus name until the watcher has read it, then its Title (or, after a
// Status change, its Id), lower-cased.
bool IsAppletNameOf(const TrayItem *item, const char *name);

#endif
