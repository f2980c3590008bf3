/*
 * Turns the built-in icon and string tables into ARGB pixels and text by linear search.
 * PixmapSizes and LoadIconPixmap share one rule through HalfSize: 16 px comes from the icon data,
 * a size twice a listed one is that picture doubled, and any other needs a picture of its own. The
 * tables are only read, so calls may come in any order.
 */
#include "resources.h"

#include <cstring>

#include "resource_data.h"

static const IconData16 *FindIconData(int32_t groupId)
{
    for (int i = 0; i < g_iconDataCount; i++)
        if (g_iconData[i].groupId == groupId)
            return &g_iconData[i];
    return nullptr;
}

static const TwoColourPicture *FindPicture(int32_t groupId, int size)
{
    for (int i = 0; i < g_pictureCount; i++)
        if (g_pictures[i].groupId == groupId && g_pictures[i].size == size)
            return &g_pictures[i];
    return nullptr;
}

static void PutArgb(uint8_t *out, uint32_t argb)
{
    // Shifts fix the byte order on any machine: 0xFF102030 is stored as FF 10 20 30.
    out[0] = (uint8_t)(argb >> 24);
    out[1] = (uint8_t)(argb >> 16);
    out[2] = (uint8_t)(argb >> 8);
    out[3] = (uint8_t)argb;
}

// The Windows resources' image, from its 16 colours and AND mask.
static void ExpandIconData(const IconData16 *icon, uint8_t *argb)
{
    for (int pixel = 0; pixel < PIXMAP_SIZE * PIXMAP_SIZE; pixel++) {
        bool transparent = (icon->mask[pixel / 8] >> (7 - pixel % 8) & 1) != 0;
        int index = pixel % 2 == 0 ? icon->index[pixel / 2] >> 4 : icon->index[pixel / 2] & 0xF;
        // The palette holds no alpha, so opaque pixels get FF here; masked ones become 0 whatever
        // their colour.
        PutArgb(argb + 4 * pixel, transparent ? 0 : 0xFF000000u | icon->palette[index]);
    }
}

static void ExpandPicture(const TwoColourPicture *picture, uint8_t *argb)
{
    const uint8_t *bits = g_pictureBits + picture->firstByte;
    // Rows are not padded to whole bytes: at 22 px the second row starts at bit 22, in byte 2.
    for (int pixel = 0; pixel < picture->size * picture->size; pixel++) {
        bool ink = (bits[pixel / 8] >> (7 - pixel % 8) & 1) != 0;
        PutArgb(argb + 4 * pixel, ink ? picture->ink : picture->ground);
    }
}

static bool IsListedSize(int size)
{
    for (int i = 0; i < g_pixmapSizeCount; i++)
        if (g_pixmapSizes[i] == size)
            return true;
    return false;
}

// A size twice a listed one is that size's picture doubled; 0 for any other.
static int HalfSize(int size)
{
    // 44 gives 22, but 24 gives 0 unless 12 is listed.
    return size % 2 == 0 && IsListedSize(size / 2) ? size / 2 : 0;
}

static bool HasPicture(int32_t groupId, int size)
{
    if (size == PIXMAP_SIZE)
        return FindIconData(groupId) != nullptr;
    if (int half = HalfSize(size))
        return HasPicture(groupId, half);
    return FindPicture(groupId, size) != nullptr;
}

int PixmapSizes(int32_t groupId, const int *offered, int sizes[PIXMAP_MAX_SIZES])
{
    int count = 0;
    // Goes in unchecked, even for a group without icon data; LoadIconPixmap then returns false for
    // it.
    sizes[count++] = PIXMAP_SIZE;
    for (const int *size = offered; *size != 0 && count < PIXMAP_MAX_SIZES; size++) {
        if (*size != PIXMAP_SIZE && *size <= PIXMAP_MAX_SIZE && IsListedSize(*size) &&
            HasPicture(groupId, *size))
            sizes[count++] = *size;
    }
    return count;
}

// argb must hold size * size * 4 bytes; it stays untouched when the result is false.
bool LoadIconPixmap(int32_t groupId, int size, uint8_t *argb)
{
    if (size == PIXMAP_SIZE) {
        const IconData16 *icon = FindIconData(groupId);
        if (icon == nullptr)
            return false;
        ExpandIconData(icon, argb);
        return true;
    }
    if (int half = HalfSize(size)) {
        uint8_t halfArgb[(PIXMAP_MAX_SIZE / 2) * (PIXMAP_MAX_SIZE / 2) * 4];
        // The bound is tested first, so the recursive call cannot overrun halfArgb.
        if (half > PIXMAP_MAX_SIZE / 2 || !LoadIconPixmap(groupId, half, halfArgb))
            return false;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                memcpy(argb + 4 * (y * size + x), halfArgb + 4 * ((y / 2) * half + x / 2), 4);
        return true;
    }
    const TwoColourPicture *picture = FindPicture(groupId, size);
    if (picture == nullptr)
        return false;
    ExpandPicture(picture, argb);
    return true;
}

const char *LoadResourceString(int32_t id)
{
    for (int i = 0; i < g_stringDataCount; i++)
        if (g_stringData[i].id == id)
            return g_stringData[i].text;
    // An unknown id gives an empty string, not null.
    return "";
}
