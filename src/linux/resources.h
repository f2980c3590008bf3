// The pictures and texts of the Windows resources, for the panel items: an icon
// group's 16x16 image as a StatusNotifierItem pixmap, and a string by identifier.
#ifndef MORVAINE_RESOURCES_H
#define MORVAINE_RESOURCES_H

#include <cstdint>

const int PIXMAP_SIZE = 16;
const int PIXMAP_BYTES = PIXMAP_SIZE * PIXMAP_SIZE * 4;

// The 16x16 image of icon group groupId as ARGB32 in network byte order (alpha, red,
// green, blue per pixel), top row first; a transparent pixel is all zeros. False
// when the group has no 16x16 image.
bool LoadIconPixmap(int32_t groupId, uint8_t argb[PIXMAP_BYTES]);

// The string with that identifier, or "" when the table has none (as Windows gives
// an empty string for a missing entry).
const char *LoadResourceString(int32_t id);

#endif
