#include "resources.h"

#include "resource_data.h"

static const IconData16 *FindIconData(int32_t groupId)
{
    for (int i = 0; i < g_iconDataCount; i++)
        if (g_iconData[i].groupId == groupId)
            return &g_iconData[i];
    return nullptr;
}

bool LoadIconPixmap(int32_t groupId, uint8_t argb[PIXMAP_BYTES])
{
    const IconData16 *icon = FindIconData(groupId);
    if (icon == nullptr)
        return false;
    for (int pixel = 0; pixel < PIXMAP_SIZE * PIXMAP_SIZE; pixel++) {
        uint8_t *out = argb + 4 * pixel;
        bool transparent = (icon->mask[pixel / 8] >> (7 - pixel % 8) & 1) != 0;
        if (transparent) {
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
        }
        int index = pixel % 2 == 0 ? icon->index[pixel / 2] >> 4 : icon->index[pixel / 2] & 0xF;
        uint32_t rgb = icon->palette[index];
        out[0] = 0xFF;
        out[1] = (uint8_t)(rgb >> 16);
        out[2] = (uint8_t)(rgb >> 8);
        out[3] = (uint8_t)rgb;
    }
    return true;
}

const char *LoadResourceString(int32_t id)
{
    for (int i = 0; i < g_stringDataCount; i++)
        if (g_stringData[i].id == id)
            return g_stringData[i].text;
    return "";
}
