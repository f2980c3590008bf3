// The resources of the Windows program as the native program carries them: the 16x16
// image of every icon group that has one, and every string of the string table, made
// at build time by tools/linuxres from the same resource script and icon files that
// the Windows executable links in; and the date and spacer pictures drawn for the
// larger sizes panels draw, made by tools/linuxpics from the icon tool's glyphs.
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

// A picture of an icon group drawn for a size larger than 16x16, in two colours.
struct TwoColourPicture {
    int32_t groupId;
    int32_t size;       // its width and height
    uint32_t ink;       // ARGB of a set bit (0: transparent)
    uint32_t ground;    // ARGB of a clear bit
    uint32_t firstByte; // where its bits start in g_pictureBits: one a pixel, rows top
                        // first, high bit first, each picture starting on a byte
};

extern const IconData16 g_iconData[];
extern const int g_iconDataCount;
extern const StringData g_stringData[];
extern const int g_stringDataCount;

// The sizes offered panels, smallest first; a size that is twice another listed one
// has no pictures of its own and is that one's picture doubled.
extern const int g_pixmapSizes[];
extern const int g_pixmapSizeCount;
extern const TwoColourPicture g_pictures[];
extern const int g_pictureCount;
extern const uint8_t g_pictureBits[];

#endif
