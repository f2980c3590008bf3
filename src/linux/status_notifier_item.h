// One StatusNotifierItem: the org.kde.StatusNotifierItem object that a panel reads
// (id, title, picture, tip) and calls (clicks), on the item's own connection.
#ifndef MORVAINE_STATUS_NOTIFIER_ITEM_H
#define MORVAINE_STATUS_NOTIFIER_ITEM_H

#include "tray_items.h"

// Opens the item's connection, exports the item and its menu, and takes its
// well-known name. False (with the connection closed again) when the bus fails.
bool OpenItemConnection(TrayItem *item, unsigned serial);

// Tells the panel that the item's tip changed.
void EmitNewToolTip(TrayItem *item);

#endif
