#include "glyphs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Every glyph is 13 rows: rows 0-9 stand on the baseline (capitals and
// digits fill all ten, small letters the lower seven), rows 10-12 hold descenders.
// '#' is ink, '.' is background. Vertical strokes are two pixels wide so that the
// letters stay readable in a 16x16 tray icon.

struct GlyphDef { const char *key; const char *rows; };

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

const int kBaselineRow = 9;   // the last row above the baseline

std::map<std::string, Glyph> g_glyphs;

// Draws the glyphs one pixel apart in navy, centred on the image by their ink.
bool DrawText(Image *image, const std::vector<std::string> &keys) {
    std::vector<const Glyph *> glyphs;
    int width = 0;
    for (const std::string &key : keys) {
        auto it = g_glyphs.find(key);
        if (it == g_glyphs.end()) {
            std::fprintf(stderr, "drawicons: no glyph %s\n", key.c_str());
            return false;
        }
        if (!glyphs.empty()) width += 1;
        width += it->second.width;
        glyphs.push_back(&it->second);
    }
    int top = kGlyphRows, bottom = -1;
    for (const Glyph *glyph : glyphs) {
        for (int row = 0; row < kGlyphRows; ++row) {
            if (glyph->rows[row].find('#') != std::string::npos) {
                if (row < top) top = row;
                if (row > bottom) bottom = row;
            }
        }
    }
    // Centre the part above the baseline, so that every date icon keeps its baseline
    // in the same row; a descender moves the text up only as far as it must to keep
    // one white row below it.
    const int baseHeight = std::min(bottom, kBaselineRow) - top + 1;
    int y0 = (image->height - baseHeight) / 2 - top;
    if (y0 + bottom > image->height - 2) y0 = image->height - 2 - bottom;
    if (width > image->width || y0 + top < 1) {
        std::fprintf(stderr, "drawicons: text does not fit %dx%d\n", image->width, image->height);
        return false;
    }
    int x0 = (image->width - width) / 2;
    for (const Glyph *glyph : glyphs) {
        for (int row = 0; row < kGlyphRows; ++row) {
            for (int col = 0; col < glyph->width; ++col) {
                if (glyph->rows[row][col] == '#') {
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
        if (i + 1 < text.size() && text[i + 1] == '\'') {
            key += '\'';
            ++i;
        }
        keys.push_back(key);
    }
    return keys;
}

}  // namespace

bool LoadGlyphs() {
    for (const GlyphDef &def : kGlyphs) {
        Glyph glyph;
        const char *p = def.rows;
        while (*p) {
            const char *end = std::strchr(p, '\n');
            if (!end) end = p + std::strlen(p);
            std::string row(p, end);
            if (!row.empty()) glyph.rows.push_back(row);
            p = *end ? end + 1 : end;
        }
        if (glyph.rows.size() != kGlyphRows) {
            std::fprintf(stderr, "drawicons: glyph %s has %zu rows\n", def.key, glyph.rows.size());
            return false;
        }
        glyph.width = static_cast<int>(glyph.rows[0].size());
        for (const std::string &row : glyph.rows) {
            if (static_cast<int>(row.size()) != glyph.width) {
                std::fprintf(stderr, "drawicons: glyph %s has rows of unequal width\n", def.key);
                return false;
            }
        }
        g_glyphs[def.key] = glyph;
    }
    return true;
}

const Glyph *FindGlyph(const std::string &key) {
    const auto it = g_glyphs.find(key);
    return it == g_glyphs.end() ? nullptr : &it->second;
}

bool TextImage(int width, int height, const std::string &text, Image *out) {
    Image image = WhiteImage(width, height);
    if (!DrawText(&image, GlyphKeys(text))) return false;
    *out = image;
    return true;
}

