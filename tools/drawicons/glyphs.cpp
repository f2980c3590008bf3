/*
 * Parses glyph bitmaps written as text and draws short texts with them, navy on white. LoadGlyphs
 * fills the maps inside g_sets, the one piece of shared state, and has to run before any drawing
 * because lookups find nothing until then. TextImage draws with the 16 px set whatever the canvas
 * size, while DatePicture picks the set made for the requested size or doubles a picture of half
 * that size. Both split the text with GlyphKeys, let DrawText place the ink on a fresh white
 * image, and assign the result to the caller's image only on success.
 */
#include "glyphs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "glyph_rows.h"

namespace {

// Every glyph is 13 rows: rows 0-9 stand on the baseline (capitals and
// digits fill all ten, small letters the lower seven), rows 10-12 hold descenders.
// '#' is ink, '.' is background. Vertical strokes are two pixels wide so that the
// letters stay readable in a 16x16 tray icon.

const GlyphDef kGlyphs[] = {
    {"A", R"(
..##..
.####.
##..##
##..##
##..##
######
##..##
##..##
##..##
##..##
......
......
......)"},
    {"D", R"(
#####.
##..##
##..##
##..##
##..##
##..##
##..##
##..##
##..##
#####.
......
......
......)"},
    {"F", R"(
######
##....
##....
##....
#####.
##....
##....
##....
##....
##....
......
......
......)"},
    {"J", R"(
..###
...##
...##
...##
...##
...##
...##
##.##
##.##
.###.
.....
.....
.....)"},
    {"M", R"(
##....##
###..###
########
##.##.##
##.##.##
##....##
##....##
##....##
##....##
##....##
........
........
........)"},
    {"N", R"(
##...##
##...##
###..##
###..##
####.##
##.####
##..###
##..###
##...##
##...##
.......
.......
.......)"},
    {"O", R"(
.####.
##..##
##..##
##..##
##..##
##..##
##..##
##..##
##..##
.####.
......
......
......)"},
    {"S", R"(
.####.
##..##
##....
###...
.####.
...###
....##
....##
##..##
.####.
......
......
......)"},
    {"T", R"(
######
######
..##..
..##..
..##..
..##..
..##..
..##..
..##..
..##..
......
......
......)"},
    {"W", R"(
##....##
##....##
##....##
##....##
##....##
##.##.##
##.##.##
########
###..###
##....##
........
........
........)"},
    {"a", R"(
......
......
......
.####.
....##
.#####
##..##
##..##
##..##
.#####
......
......
......)"},
    {"b", R"(
##....
##....
##....
#####.
##..##
##..##
##..##
##..##
##..##
#####.
......
......
......)"},
    {"c", R"(
......
......
......
.####.
##..##
##....
##....
##....
##..##
.####.
......
......
......)"},
    {"e", R"(
......
......
......
.####.
##..##
##..##
######
##....
##..##
.####.
......
......
......)"},
    {"g", R"(
......
......
......
.#####
##..##
##..##
##..##
##..##
##..##
.#####
....##
##..##
.####.)"},
    {"h", R"(
##....
##....
##....
#####.
##..##
##..##
##..##
##..##
##..##
##..##
......
......
......)"},
    {"l", R"(
##
##
##
##
##
##
##
##
##
##
..
..
..)"},
    {"n", R"(
......
......
......
#####.
##..##
##..##
##..##
##..##
##..##
##..##
......
......
......)"},
    {"o", R"(
......
......
......
.####.
##..##
##..##
##..##
##..##
##..##
.####.
......
......
......)"},
    {"p", R"(
......
......
......
#####.
##..##
##..##
##..##
##..##
##..##
#####.
##....
##....
##....)"},
    {"r", R"(
.....
.....
.....
##.##
#####
###..
##...
##...
##...
##...
.....
.....
.....)"},
    {"t", R"(
.....
.##..
.##..
#####
.##..
.##..
.##..
.##..
.##..
..###
.....
.....
.....)"},
    {"u", R"(
......
......
......
##..##
##..##
##..##
##..##
##..##
##..##
.#####
......
......
......)"},
    {"v", R"(
......
......
......
##..##
##..##
##..##
##..##
.####.
.####.
..##..
......
......
......)"},
    {"y", R"(
......
......
......
##..##
##..##
##..##
##..##
##..##
##..##
.#####
....##
##..##
.####.)"},
    {"0", R"(
.####.
##..##
##..##
##..##
##..##
##..##
##..##
##..##
##..##
.####.
......
......
......)"},
    {"1", R"(
..##
.###
####
..##
..##
..##
..##
..##
..##
..##
....
....
....)"},
    {"2", R"(
.####.
##..##
....##
....##
...##.
..##..
.##...
##....
##....
######
......
......
......)"},
    {"3", R"(
.####.
##..##
....##
....##
..###.
....##
....##
....##
##..##
.####.
......
......
......)"},
    {"4", R"(
....##
...###
..####
.##.##
##..##
######
....##
....##
....##
....##
......
......
......)"},
    {"5", R"(
######
##....
##....
#####.
....##
....##
....##
....##
##..##
.####.
......
......
......)"},
    {"6", R"(
.####.
##..##
##....
##....
#####.
##..##
##..##
##..##
##..##
.####.
......
......
......)"},
    {"7", R"(
######
....##
....##
...##.
...##.
..##..
..##..
..##..
..##..
..##..
......
......
......)"},
    {"8", R"(
.####.
##..##
##..##
##..##
.####.
##..##
##..##
##..##
##..##
.####.
......
......
......)"},
    {"9", R"(
.####.
##..##
##..##
##..##
##..##
.#####
....##
....##
##..##
.####.
......
......
......)"},
    // Wider letterforms for the 32x32 images of Mo, We and Fr, where there is room.
    {"M'", R"(
##......##
###....###
####..####
##.####.##
##..##..##
##......##
##......##
##......##
##......##
##......##
..........
..........
..........)"},
    {"W'", R"(
##......##
##......##
##......##
##......##
##..##..##
##..##..##
##.####.##
####..####
###....###
##......##
..........
..........
..........)"},
    {"r'", R"(
......
......
......
##.###
######
###..#
##....
##....
##....
##....
......
......
......)"},
};

// A set of glyphs drawn for one picture size: the rows of each glyph, and the last
// row above the baseline.
struct GlyphSet {
    int size;
    const GlyphDef *defs;
    size_t count;
    int rows;
    // Counted from zero: 9 in a set of 13 rows leaves rows 10 to 12 for descenders.
    int baselineRow;
    // Filled by LoadSet and keyed like the definitions, a trailing ' included.
    std::map<std::string, Glyph> glyphs;
};

// The 16 px set has to stay first, since FindGlyph and TextImage take g_sets[0] without looking at
// its size. The two numbers after each count are the rows and the baseline row, and LoadSet
// rejects a glyph whose row count differs from the first.
GlyphSet g_sets[] = {
    {16, kGlyphs, sizeof kGlyphs / sizeof kGlyphs[0], kGlyphRows, 9, {}},
    {22, kGlyphs22, kGlyphs22Count, 17, 13, {}},
    {24, kGlyphs24, kGlyphs24Count, 19, 15, {}},
    {28, kGlyphs28, kGlyphs28Count, 22, 17, {}},
    {33, kGlyphs33, kGlyphs33Count, 26, 20, {}},
};

// Null is an ordinary answer here: it tells DatePicture to look for a set at half the size.
GlyphSet *SetForSize(int size) {
    for (GlyphSet &set : g_sets) {
        if (set.size == size) return &set;
    }
    return nullptr;
}

// Draws the glyphs one pixel apart in navy, centred on the image by their ink.
bool DrawText(Image *image, const std::vector<std::string> &keys, const GlyphSet &set) {
    // These point into the set's map, which does not change while the text is drawn.
    std::vector<const Glyph *> glyphs;
    int width = 0;
    for (const std::string &key : keys) {
        auto it = set.glyphs.find(key);
        if (it == set.glyphs.end()) {
            std::fprintf(stderr, "drawicons: no glyph %s at %d px\n", key.c_str(), set.size);
            return false;
        }
        // The gap goes between glyphs only, so "Mo" in the 16 px set is 8 + 1 + 6 = 15 pixels
        // wide.
        if (!glyphs.empty()) width += 1;
        width += it->second.width;
        glyphs.push_back(&it->second);
    }
    // Starting with top below bottom lets the first inked row set both. The extent is taken over
    // the whole text, so the glyphs share one vertical offset and stay aligned on the baseline.
    int top = set.rows, bottom = -1;
    for (const Glyph *glyph : glyphs) {
        for (int row = 0; row < set.rows; ++row) {
            if (glyph->rows[row].find('#') != std::string::npos) {
                if (row < top) top = row;
                if (row > bottom) bottom = row;
            }
        }
    }
    // Centre the part above the baseline, so that every date icon keeps its baseline
    // in the same row; a descender moves the text up only as far as it must to keep
    // one white row below it.
    const int baseHeight = std::min(bottom, set.baselineRow) - top + 1;
    // On a 16 px image, capitals with ink in rows 0 to 9 give y0 = (16 - 10) / 2 = 3. Adding a g
    // takes the ink down to row 12, which would land on row 15, so the next line lowers y0 to 2
    // and row 15 stays white.
    int y0 = (image->height - baseHeight) / 2 - top;
    if (y0 + bottom > image->height - 2) y0 = image->height - 2 - bottom;
    // The text may touch the left and right edges, but needs a white row above its ink. The test
    // comes after the shift for descenders, which can use up that row, and before any pixel is
    // written, so the indices computed below stay inside the image.
    if (width > image->width || y0 + top < 1) {
        std::fprintf(stderr, "drawicons: text does not fit %dx%d\n", image->width, image->height);
        return false;
    }
    // An odd spare pixel falls on the right: a text 13 wide on 16 starts at column 1 and leaves
    // two columns after it.
    int x0 = (image->width - width) / 2;
    for (const Glyph *glyph : glyphs) {
        for (int row = 0; row < set.rows; ++row) {
            for (int col = 0; col < glyph->width; ++col) {
                if (glyph->rows[row][col] == '#') {
                    // Only ink is written; the white around it and the opaque mask are those of
                    // the image passed in.
                    image->index[(y0 + row) * image->width + x0 + col] = kNavy;
                }
            }
        }
        x0 += glyph->width + 1;
    }
    return true;
}

// Splits a text into glyph keys: a letter or digit, optionally followed by ' for the
// alternative letterform.
std::vector<std::string> GlyphKeys(const std::string &text) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string key(1, text[i]);
        // Skipping the ' along with its letter makes "M'o" the keys "M'" and "o". Keys are not
        // checked here; an unknown one is reported by the lookup in DrawText.
        if (i + 1 < text.size() && text[i + 1] == '\'') {
            key += '\'';
            ++i;
        }
        keys.push_back(key);
    }
    return keys;
}

// Parses and checks a set's definitions one by one, storing each glyph that passes. It stops at
// the first malformed one, so a failed load leaves the set partly filled.
bool LoadSet(GlyphSet *set) {
    for (size_t i = 0; i < set->count; ++i) {
        const GlyphDef &def = set->defs[i];
        Glyph glyph;
        const char *p = def.rows;
        while (*p) {
            // The last row ends at the string's terminator instead of a newline; p then stays on
            // the terminator and the loop ends.
            const char *end = std::strchr(p, '\n');
            if (!end) end = p + std::strlen(p);
            std::string row(p, end);
            // The raw strings open with a newline, which yields an empty first row to drop. Blank
            // lines therefore never count as rows, and an empty row of a glyph has to be written
            // out in dots.
            if (!row.empty()) glyph.rows.push_back(row);
            p = *end ? end + 1 : end;
        }
        // DrawText reads set->rows rows of every glyph without a bounds check, so the count has to
        // match exactly. It also makes rows[0] below exist.
        if (static_cast<int>(glyph.rows.size()) != set->rows) {
            std::fprintf(stderr, "drawicons: %d px glyph %s has %zu rows\n", set->size, def.key,
                         glyph.rows.size());
            return false;
        }
        // The first row sets the width and the others must equal it, because DrawText indexes each
        // row up to that width.
        glyph.width = static_cast<int>(glyph.rows[0].size());
        for (const std::string &row : glyph.rows) {
            if (static_cast<int>(row.size()) != glyph.width ||
                row.find_first_not_of("#.") != std::string::npos) {
                std::fprintf(stderr, "drawicons: %d px glyph %s has a malformed row\n", set->size,
                             def.key);
                return false;
            }
        }
        set->glyphs[def.key] = glyph;
    }
    return true;
}

}  // namespace

// Each size needs a set of its own in g_sets or one at half the size, otherwise DatePicture fails
// for it: 44 is drawn from the 22 px set.
const int kDatePictureSizes[kDatePictureSizeCount] = {16, 22, 24, 28, 32, 33, 44, 48};

// Stops at the first set that fails, leaving the later ones empty, so nothing should be drawn
// after a false return.
bool LoadGlyphs() {
    for (GlyphSet &set : g_sets) {
        if (!LoadSet(&set)) return false;
    }
    return true;
}

// The glyph stays owned by the loaded set. Using find rather than the map's [] keeps a failed
// lookup from adding an empty glyph under that key.
const Glyph *FindGlyph(const std::string &key) {
    const auto &glyphs = g_sets[0].glyphs;
    const auto it = glyphs.find(key);
    return it == glyphs.end() ? nullptr : &it->second;
}

// A larger canvas does not scale the glyphs, it only gives them more room: "M'o" is 17 pixels
// wide, too much for 16 but fine on 32. On failure the caller's image is left as it was.
bool TextImage(int width, int height, const std::string &text, Image *out) {
    Image image = WhiteImage(width, height);
    if (!DrawText(&image, GlyphKeys(text), g_sets[0])) return false;
    *out = image;
    return true;
}

bool DatePicture(int size, const std::string &text, Image *out) {
    const GlyphSet *set = SetForSize(size);
    if (set) {
        Image image = WhiteImage(size, size);
        if (!DrawText(&image, GlyphKeys(text), *set)) return false;
        *out = image;
        return true;
    }
    Image half;
    // Asking for a set at half the size before recursing limits this to one level: 48 doubles the
    // 24 px picture, while 64 fails because 32 has no set of its own.
    if (size % 2 != 0 || !SetForSize(size / 2) || !DatePicture(size / 2, text, &half)) {
        std::fprintf(stderr, "drawicons: no glyphs for %d px pictures\n", size);
        return false;
    }
    *out = DoubledImage(half);
    return true;
}
