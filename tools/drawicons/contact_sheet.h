// The contact sheet, for checking the glyphs by eye: one cell per icon group, its
// images at 1x in a row along the top and at 4x below, transparent pixels shown as a
// grey checker. Groups are laid out in rows: application and spacer, weekdays, months,
// days; then the date pictures of the Linux program at every size it offers panels
// (16 to 48 px), at 1x and 2x, weekdays, months, days and the spacer.
#ifndef MORVAINE_CONTACT_SHEET_H
#define MORVAINE_CONTACT_SHEET_H

#include <cstdint>
#include <vector>

#include "icon_image.h"

// An RGB picture, three bytes a pixel, top row first.
struct Sheet {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Paints the sheet of the icon groups and of the panel pictures (one IconGroup per
// date group and the spacer, an image per size); the digits of the labels come from
// the glyphs, which must be loaded.
Sheet PaintSheet(const std::vector<IconGroup> &groups, const std::vector<IconGroup> &pictures);

#endif
