// What each panel item is called, for the panels' order and for those who cannot see
// its picture: the Id (the key MATE, Cinnamon and xfce4-panel sort or save items by) and
// the Title (Plasma's sort key, and the accessible name Plasma and GNOME Shell give the
// icon). A date item's Title says in words the part of the date its picture shows, in
// English as the pictures are; the spacer's says what it is and where its controls are.
#ifndef MORVAINE_ITEM_NAMES_H
#define MORVAINE_ITEM_NAMES_H

#include <cstddef>
#include <cstdint>

// The spacer's tip on Linux: the program has a menu there, no dialog.
inline constexpr char LINUX_SPACER_TIP[] = "Morvaine V1.2 - the controls are in this icon's menu.";

// Room for any name below.
const size_t ITEM_NAME_SIZE = 64;

// The item's Id: "morvaine-<role's number>-<role>", in the add order.
const char *ItemId(int role);

// What the picture of icon group imageId says, in words ("Saturday", "December",
// "19th"; for the spacer "Morvaine, the controls are in its menu"), in buffer: what a
// screen reader is to say for the item.
const char *ItemAccessibleName(int role, int32_t imageId, char (&buffer)[ITEM_NAME_SIZE]);

// The Title: "Morvaine <role's number>: " and the accessible name (the spacer's without
// its first word), so that a host sorting by Title keeps the add order; plain: the
// accessible name alone.
const char *ItemTitle(int role, int32_t imageId, bool plain, char (&buffer)[ITEM_NAME_SIZE]);

#endif
