// The resources of the Windows program as the native program carries them: the 16x16
// image of every icon group that has one, and every string of the string table, made
// at build time by tools/linuxres from the same resource script and icon files that
// the Windows executable links in.
#ifndef MORVAINE_RESOURCE_DATA_H
#define MORVAINE_RESOURCE_DATA_H

#include <cstdint>

// One 16x16 image of an icon group, as the .ico file stores it (16 colours), with its
// rows top first.
struct IconData16 {
    int32_t groupId;
    uint32_t palette[16]; // 0x00RRGGBB
    uint8_t index[128];   // two pixels a byte, the left one in the high nibble
    uint8_t mask[32];     // the AND mask, one bit a pixel, high bit first: 1 = transparent
};

struct StringData {
    int32_t id;
    const char *text;
};

extern const IconData16 g_iconData[];
extern const int g_iconDataCount;
extern const StringData g_stringData[];
extern const int g_stringDataCount;

#endif
