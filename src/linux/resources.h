// The pictures and texts of the Windows resources, for the panel items: an icon
// group's pictures as StatusNotifierItem pixmaps, at 16x16 (the Windows image) and at
// the larger sizes panels draw, and a string by identifier.
#ifndef MORVAINE_RESOURCES_H
#define MORVAINE_RESOURCES_H

#include <cstdint>

// The size of the Windows resources' tray image, in every item's set.
const int PIXMAP_SIZE = 16;
// At most this many sizes, and none larger than this.
const int PIXMAP_MAX_SIZES = 8;
const int PIXMAP_MAX_SIZE = 48;

// The sizes of group groupId's pixmaps for a host that is offered the sizes in
// offered (smallest first, ended by 0), smallest first; returns how many. 16 is
// always the first (a group without a 16x16 image sends a transparent one, as the
// Windows program would show nothing); an offered size the program or the group has
// no picture for is left out.
int PixmapSizes(int32_t groupId, const int *offered, int sizes[PIXMAP_MAX_SIZES]);

// Group groupId's size x size picture as ARGB32 in network byte order (alpha, red,
// green, blue per pixel), top row first, size * size * 4 bytes; a transparent pixel
// is all zeros. False when the group has no picture of that size.
bool LoadIconPixmap(int32_t groupId, int size, uint8_t *argb);

// The string with that identifier, or "" when the table has none (as Windows gives
// an empty string for a missing entry).
const char *LoadResourceString(int32_t id);

#endif
