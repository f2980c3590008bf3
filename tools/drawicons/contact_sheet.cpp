#include "contact_sheet.h"

#include "glyphs.h"

namespace {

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
                c = ((ix + iy) % 2 == 0) ? Rgb{150, 150, 150} : Rgb{110, 110, 110};
            } else {
                c = kPalette[image.index[iy * image.width + ix]];
            }
            FillRect(sheet, x + ix * scale, y + iy * scale, scale, scale, c);
        }
    }
}

const int kGap = 6;
const int kScale = 4;

int CellWidth(const IconGroup &group) {
    int w = 0;
    for (const Image &image : group.images) w += image.width * kScale + kGap;
    return w - kGap;
}

int CellHeight() { return 32 + kGap + 32 * kScale; }

// The group's identifier in the glyph digits, white, with its top-left corner at x, y.
void PaintLabel(Sheet *sheet, int id, int x, int y) {
    for (char digit : std::to_string(id)) {
        const Glyph *glyph = FindGlyph(std::string(1, digit));
        if (!glyph) continue;
        for (int row = 0; row < kGlyphRows; ++row) {
            for (int col = 0; col < glyph->width; ++col) {
                if (glyph->rows[row][col] == '#') FillRect(sheet, x + col, y + row, 1, 1, Rgb{255, 255, 255});
            }
        }
        x += glyph->width + 1;
    }
}

void PaintCell(Sheet *sheet, const IconGroup &group, int x, int y) {
    int x1 = x, x4 = x;
    for (const Image &image : group.images) {
        PaintImage(sheet, image, x1, y, 1);
        PaintImage(sheet, image, x4, y + 32 + kGap, kScale);
        x1 += image.width + kGap;
        x4 += image.width * kScale + kGap;
    }
    PaintLabel(sheet, group.id, x1 + kGap, y + 10);
}

std::vector<std::vector<const IconGroup *>> SheetRows(const std::vector<IconGroup> &groups) {
    std::vector<std::vector<const IconGroup *>> rows(1);
    auto add = [&](size_t perRow, int first, int last) {
        rows.emplace_back();
        for (const IconGroup &g : groups) {
            if (g.id < first || g.id > last) continue;
            if (rows.back().size() == perRow) rows.emplace_back();
            rows.back().push_back(&g);
        }
    };
    for (const IconGroup &g : groups) {
        if (g.id == 111 || g.id == 432) rows[0].push_back(&g);
    }
    add(7, 200, 206);
    add(4, 301, 312);
    add(7, 401, 431);
    return rows;
}

}  // namespace

Sheet PaintSheet(const std::vector<IconGroup> &groups) {
    const int margin = 12;
    const auto rows = SheetRows(groups);
    Sheet sheet;
    for (const auto &row : rows) {
        int w = margin;
        for (const IconGroup *g : row) w += CellWidth(*g) + 2 * margin;
        if (w > sheet.width) sheet.width = w;
    }
    sheet.height = margin + static_cast<int>(rows.size()) * (CellHeight() + 2 * margin);
    sheet.rgb.assign(sheet.width * sheet.height * 3, 212);
    int y = margin;
    for (const auto &row : rows) {
        int x = margin;
        for (const IconGroup *g : row) {
            FillRect(&sheet, x, y, CellWidth(*g) + margin, CellHeight() + margin, Rgb{64, 96, 96});
            PaintCell(&sheet, *g, x + margin / 2, y + margin / 2);
            x += CellWidth(*g) + 2 * margin;
        }
        y += CellHeight() + 2 * margin;
    }
    return sheet;
}
