/*
 * Paints icon groups onto one RGB picture, each image at its own size and enlarged, with the
 * group's number beside them. PaintSheet goes over the same bands twice, first to measure and then
 * to paint, so CellWidth and CellHeight must agree with what PaintCell draws. The bands point into
 * the caller's vectors, which must stay unchanged until painting ends.
 */
#include "contact_sheet.h"

#include <algorithm>
#include <string>

#include "glyphs.h"

namespace {

// Nothing is clipped: the rectangle must lie wholly inside a buffer that already has its final
// size.
void FillRect(Sheet *sheet, int x, int y, int w, int h, Rgb c) {
    for (int yy = y; yy < y + h; ++yy) {
        for (int xx = x; xx < x + w; ++xx) {
            uint8_t *p = &sheet->rgb[(yy * sheet->width + xx) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }
}

void PaintImage(Sheet *sheet, const Image &image, int x, int y, int scale) {
    for (int iy = 0; iy < image.height; ++iy) {
        for (int ix = 0; ix < image.width; ++ix) {
            Rgb c;
            if (image.transparent[iy * image.width + ix]) {
                // Transparent pixels become a two-grey checkerboard. Its parity comes from image
                // coordinates, so the squares grow with the scale.
                c = ((ix + iy) % 2 == 0) ? Rgb{150, 150, 150} : Rgb{110, 110, 110};
            } else {
                c = kPalette[image.index[iy * image.width + ix]];
            }
            FillRect(sheet, x + ix * scale, y + iy * scale, scale, scale, c);
        }
    }
}

const int kGap = 6;

// One band of the sheet: its groups, so many to a row, each group's images at 1x
// along the top of its cell and at `scale` below.
struct Band {
    std::vector<const IconGroup *> groups;
    size_t perRow;
    int scale;
};

int TallestImage(const IconGroup &group) {
    int h = 0;
    for (const Image &image : group.images) h = std::max(h, image.height);
    return h;
}

// Measures the enlarged row only; the label uses the room beside the shorter 1x row. The gap after
// the last image is taken off: widths 32 and 16 at scale 4 give 128 + 6 + 64 = 198.
int CellWidth(const IconGroup &group, int scale) {
    int w = 0;
    for (const Image &image : group.images) w += image.width * scale + kGap;
    return w - kGap;
}

// The tallest image of the whole band counts, so its boxes share one height: 32 pixels at scale 4
// need 32 + 6 + 128 = 166.
int CellHeight(const Band &band) {
    int h = 0;
    for (const IconGroup *g : band.groups) h = std::max(h, TallestImage(*g));
    return h + kGap + h * band.scale;
}

// The group's identifier in the glyph digits, white, with its top-left corner at x, y.
void PaintLabel(Sheet *sheet, int id, int x, int y) {
    for (char digit : std::to_string(id)) {
        const Glyph *glyph = FindGlyph(std::string(1, digit));
        // A digit without a glyph is skipped and leaves no space.
        if (!glyph) continue;
        for (int row = 0; row < kGlyphRows; ++row) {
            for (int col = 0; col < glyph->width; ++col) {
                if (glyph->rows[row][col] == '#') FillRect(sheet, x + col, y + row, 1, 1, Rgb{255, 255, 255});
            }
        }
        x += glyph->width + 1;
    }
}

void PaintCell(Sheet *sheet, const IconGroup &group, int scale, int x, int y) {
    const int top = TallestImage(group);
    // The two rows advance separately, x1 by the plain width and xs by the scaled one.
    int x1 = x, xs = x;
    for (const Image &image : group.images) {
        PaintImage(sheet, image, x1, y, 1);
        PaintImage(sheet, image, xs, y + top + kGap, scale);
        x1 += image.width + kGap;
        xs += image.width * scale + kGap;
    }
    PaintLabel(sheet, group.id, x1 + kGap, y + 10);
}

// The groups of the sheet in rows, perRow to a row.
std::vector<Band> SheetBands(const std::vector<IconGroup> &groups, const std::vector<IconGroup> &pictures) {
    std::vector<Band> bands;
    auto add = [&](const std::vector<IconGroup> &from, size_t perRow, int scale, int first, int last) {
        Band band{{}, perRow, scale};
        for (const IconGroup &g : from) {
            if (g.id >= first && g.id <= last) band.groups.push_back(&g);
        }
        // With 31 groups at 7 to a row this makes five bands, the last holding 3. A range that
        // matches no group adds no band.
        for (size_t i = 0; i < band.groups.size(); i += perRow) {
            Band row{{}, perRow, scale};
            for (size_t j = i; j < band.groups.size() && j < i + perRow; ++j) row.groups.push_back(band.groups[j]);
            bands.push_back(row);
        }
    };
    Band first{{}, 2, 4};
    for (const IconGroup &g : groups) {
        if (g.id == 111 || g.id == 432) first.groups.push_back(&g);
    }
    // Pushed even when neither number is found; an empty band still takes 30 pixels of height.
    bands.push_back(first);
    add(groups, 7, 4, 200, 206);
    add(groups, 4, 4, 301, 312);
    add(groups, 7, 4, 401, 431);
    // The pictures reuse the groups' numbers, so they are picked from their own list, here at
    // scale 2.
    add(pictures, 4, 2, 200, 206);
    add(pictures, 4, 2, 301, 312);
    add(pictures, 4, 2, 401, 432);
    return bands;
}

}  // namespace

Sheet PaintSheet(const std::vector<IconGroup> &groups, const std::vector<IconGroup> &pictures) {
    const int margin = 12;
    const auto bands = SheetBands(groups, pictures);
    Sheet sheet;
    sheet.height = margin;
    for (const Band &band : bands) {
        int w = margin;
        // Each cell takes its box, one margin wider than the cell, and a margin to the next: a
        // cell of 128 has a box of 140 and the next starts 152 further on.
        for (const IconGroup *g : band.groups) w += CellWidth(*g, band.scale) + 2 * margin;
        if (w > sheet.width) sheet.width = w;
        sheet.height += CellHeight(band) + 2 * margin;
    }
    // The buffer can be sized only now that the widest band and the total height are known.
    sheet.rgb.assign(sheet.width * sheet.height * 3, 212);
    int y = margin;
    for (const Band &band : bands) {
        int x = margin;
        for (const IconGroup *g : band.groups) {
            // The box goes down before the cell, which it would otherwise cover; half a margin of
            // it shows on each side.
            FillRect(&sheet, x, y, CellWidth(*g, band.scale) + margin, CellHeight(band) + margin, Rgb{64, 96, 96});
            PaintCell(&sheet, *g, band.scale, x + margin / 2, y + margin / 2);
            x += CellWidth(*g, band.scale) + 2 * margin;
        }
        y += CellHeight(band) + 2 * margin;
    }
    return sheet;
}
