// drawicons: draws every icon of Morvaine from the glyph bitmaps below and writes
// them as .ico files (16-colour, 4 bits per pixel), plus a PNG contact sheet that
// shows all 52 icon groups at 1x and 4x for checking the glyphs by eye.
//
//   drawicons ICO_DIR [SHEET.png]
//
// The .ico files in res/ are this tool's output; a test runs it again and compares
// them byte for byte, so the artwork lives here and only here.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The standard Windows 16-colour palette, in its standard order.
struct Rgb { uint8_t r, g, b; };
const Rgb kPalette[16] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
enum : uint8_t { kBlack = 0, kNavy = 4, kSilver = 7, kGrey = 8, kRed = 9, kYellow = 11, kWhite = 15 };

// One image of an icon: a palette index per pixel and the AND mask (1 = transparent),
// both stored top row first.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> index;
    std::vector<uint8_t> transparent;
};

struct IconGroup {
    int id = 0;
    std::string file;
    std::vector<Image> images;   // large to small, as they stand in the .ico
};

// ---------------------------------------------------------------------------------
// Glyphs. Every glyph is 13 rows: rows 0-9 stand on the baseline (capitals and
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

const int kGlyphRows = 13;
const int kBaselineRow = 9;   // the last row above the baseline

struct Glyph { int width = 0; std::vector<std::string> rows; };

std::map<std::string, Glyph> g_glyphs;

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

// ---------------------------------------------------------------------------------
// The application icon, one character per pixel: '.' transparent, K black, D grey,
// S silver, W white, Y yellow, R red. A month calendar (a yellow row over white day
// squares, each with a black drop shadow), one day marked red, two lines running
// down from it to a red mark at the right end of a taskbar with a button at its left.

const char *const kAppArt[32] = {
    "................................",
    ".YYY.YYY.YYY.YYY.YYY.YYY.YYY....",
    ".YYYKYYYKYYYKYYYKYYYKYYYKYYYK...",
    ".YYYKYYYKYYYKYYYKYYYKYYYKYYYK...",
    "..KKK.KKK.KKK.KKK.KKK.KKK.KKK...",
    ".WWW.WWW.WWW.WWW.WWW.WWW.WWW....",
    ".WWWKWWWKWWWKWWWKWWWKWWWKWWWK...",
    ".WWWKWWWKWWWKWWWKWWWKWWWKWWWK...",
    "..KKK.KKK.KKK.KKK.KKK.KKK.KKK...",
    ".WWW.WWW.WWW.WWW.WWW.WWW.WWW....",
    ".WWWKWWWKWWWKWWWKWWWKWWWKWWWK...",
    ".WWWKWWWKWWWKWWWKWWWKWWWKWWWK...",
    "..KKK.KKK.KKK.KKK.KKK.KKK.KKK...",
    ".WWW.WWW.WWW.WWW.WWW.WWW.WWW....",
    ".WWWKWWWKWWWKWWWKWWWKWWWKWWWK...",
    ".WWWKWWWKWWWKWWWKWWWKWWWKWWWK...",
    "..KKK.KKK.KKK.KKK.KKK.KKK.KKK...",
    ".WWW.WWW.WWW.WWW.WWW.RRR.WWW....",
    ".WWWKWWWKWWWKWWWKWWWKRRRKWWWK...",
    ".WWWKWWWKWWWKWWWKWWWKRRRKWWWK...",
    "..KKK.KKK.KKK.KKK.KKKKKKK.KKK...",
    "......................K..K......",
    ".......................K..K.....",
    ".......................K..K.....",
    "........................K..K....",
    ".........................K..K...",
    "..........................K..K..",
    "..........................K..K..",
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWKWWKW",
    "SWWWWWWWWKSSSSSSSSSSSSSSSSSSRRSS",
    "SWSSSSSSDKSSSSSSSSSSSSSSSSSSRRSS",
    "SWDDDDDDDKSSSSSSSSSSSSSSSSSSSSSS",
};

Image BlankImage(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.index.assign(width * height, kBlack);
    image.transparent.assign(width * height, 1);
    return image;
}

Image WhiteImage(int width, int height) {
    Image image;
    image.width = width;
    image.height = height;
    image.index.assign(width * height, kWhite);
    image.transparent.assign(width * height, 0);
    return image;
}

bool DrawAppImage(Image *out) {
    Image image = BlankImage(32, 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            uint8_t colour;
            switch (kAppArt[y][x]) {
            case '.': continue;
            case 'K': colour = kBlack; break;
            case 'D': colour = kGrey; break;
            case 'S': colour = kSilver; break;
            case 'W': colour = kWhite; break;
            case 'Y': colour = kYellow; break;
            case 'R': colour = kRed; break;
            default:
                std::fprintf(stderr, "drawicons: unknown colour '%c' in the application icon\n",
                             kAppArt[y][x]);
                return false;
            }
            image.index[y * 32 + x] = colour;
            image.transparent[y * 32 + x] = 0;
        }
    }
    *out = image;
    return true;
}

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

bool TextImage(int width, int height, const std::string &text, Image *out) {
    Image image = WhiteImage(width, height);
    if (!DrawText(&image, GlyphKeys(text))) return false;
    *out = image;
    return true;
}

bool BuildIcons(std::vector<IconGroup> *groups) {
    IconGroup app;
    app.id = 111;
    app.file = "app.ico";
    app.images.resize(1);
    if (!DrawAppImage(&app.images[0])) return false;
    groups->push_back(app);

    // Weekdays: the 16x16 tray image and the same letters on a 32x32 canvas.
    const char *const weekdayFiles[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    const char *const weekdaySmall[7] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
    const char *const weekdayLarge[7] = {"Su", "M'o", "Tu", "W'e", "Th", "Fr'", "Sa"};
    for (int i = 0; i < 7; ++i) {
        IconGroup group;
        group.id = 200 + i;
        group.file = std::string(weekdayFiles[i]) + ".ico";
        group.images.resize(2);
        if (!TextImage(32, 32, weekdayLarge[i], &group.images[0])) return false;
        if (!TextImage(16, 16, weekdaySmall[i], &group.images[1])) return false;
        groups->push_back(group);
    }

    // Months: three letters at 32x32, a transparent 32x16, the tray letters at 16x16.
    const char *const monthFiles[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    const char *const monthSmall[12] = {"Ja", "Fe", "Ma", "Ap", "Ma", "Ju",
                                        "Jul", "Au", "Se", "Oc", "No", "De"};
    const char *const monthLarge[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        IconGroup group;
        group.id = 301 + i;
        group.file = std::string(monthFiles[i]) + ".ico";
        group.images.resize(3);
        if (!TextImage(32, 32, monthLarge[i], &group.images[0])) return false;
        group.images[1] = BlankImage(32, 16);
        if (!TextImage(16, 16, monthSmall[i], &group.images[2])) return false;
        groups->push_back(group);
    }

    for (int day = 1; day <= 31; ++day) {
        IconGroup group;
        group.id = 400 + day;
        char name[16];
        std::snprintf(name, sizeof name, "day%02d.ico", day);
        group.file = name;
        group.images.resize(2);
        const std::string digits = std::to_string(day);
        if (!TextImage(32, 32, digits, &group.images[0])) return false;
        if (!TextImage(16, 16, digits, &group.images[1])) return false;
        groups->push_back(group);
    }

    IconGroup blank;
    blank.id = 432;
    blank.file = "blank.ico";
    blank.images.push_back(BlankImage(32, 32));
    blank.images.push_back(BlankImage(16, 16));
    groups->push_back(blank);
    return true;
}

// ---------------------------------------------------------------------------------
// ICO writing. An .ico file is an ICONDIR (reserved 0, type 1, count), one 16-byte
// ICONDIRENTRY per image, then the images: each a BITMAPINFOHEADER whose height is
// twice the image's (XOR bitmap plus AND mask), the 16 RGBQUAD palette entries, the
// 4-bit XOR rows and the 1-bit AND rows, both bottom row first, each row padded to
// a multiple of 32 bits.

void PutU16(std::vector<uint8_t> *out, uint32_t value) {
    out->push_back(value & 0xFF);
    out->push_back((value >> 8) & 0xFF);
}

void PutU32(std::vector<uint8_t> *out, uint32_t value) {
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

int XorStride(int width) { return ((width * 4 + 31) / 32) * 4; }
int AndStride(int width) { return ((width + 31) / 32) * 4; }

std::vector<uint8_t> EncodeDib(const Image &image) {
    const int xorSize = XorStride(image.width) * image.height;
    const int andSize = AndStride(image.width) * image.height;
    std::vector<uint8_t> dib;
    PutU32(&dib, 40);                        // biSize
    PutU32(&dib, image.width);               // biWidth
    PutU32(&dib, image.height * 2);          // biHeight: XOR and AND together
    PutU16(&dib, 1);                         // biPlanes
    PutU16(&dib, 4);                         // biBitCount
    PutU32(&dib, 0);                         // biCompression: BI_RGB
    PutU32(&dib, xorSize + andSize);         // biSizeImage
    PutU32(&dib, 0);                         // biXPelsPerMeter
    PutU32(&dib, 0);                         // biYPelsPerMeter
    PutU32(&dib, 0);                         // biClrUsed: all 16
    PutU32(&dib, 0);                         // biClrImportant
    for (const Rgb &c : kPalette) {
        dib.push_back(c.b);
        dib.push_back(c.g);
        dib.push_back(c.r);
        dib.push_back(0);
    }
    for (int y = image.height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(XorStride(image.width), 0);
        for (int x = 0; x < image.width; ++x) {
            const uint8_t idx = image.index[y * image.width + x];
            row[x / 2] |= (x % 2 == 0) ? (idx << 4) : idx;
        }
        dib.insert(dib.end(), row.begin(), row.end());
    }
    for (int y = image.height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(AndStride(image.width), 0);
        for (int x = 0; x < image.width; ++x) {
            if (image.transparent[y * image.width + x]) row[x / 8] |= 0x80 >> (x % 8);
        }
        dib.insert(dib.end(), row.begin(), row.end());
    }
    return dib;
}

std::vector<uint8_t> EncodeIco(const IconGroup &group) {
    std::vector<std::vector<uint8_t>> dibs;
    for (const Image &image : group.images) dibs.push_back(EncodeDib(image));
    std::vector<uint8_t> ico;
    PutU16(&ico, 0);
    PutU16(&ico, 1);
    PutU16(&ico, static_cast<uint32_t>(dibs.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(dibs.size());
    for (size_t i = 0; i < dibs.size(); ++i) {
        const Image &image = group.images[i];
        ico.push_back(static_cast<uint8_t>(image.width));
        ico.push_back(static_cast<uint8_t>(image.height));
        ico.push_back(16);                   // bColorCount
        ico.push_back(0);                    // bReserved
        PutU16(&ico, 1);                     // wPlanes
        PutU16(&ico, 4);                     // wBitCount
        PutU32(&ico, static_cast<uint32_t>(dibs[i].size()));
        PutU32(&ico, offset);
        offset += static_cast<uint32_t>(dibs[i].size());
    }
    for (const std::vector<uint8_t> &dib : dibs) ico.insert(ico.end(), dib.begin(), dib.end());
    return ico;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "drawicons: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// ---------------------------------------------------------------------------------
// The contact sheet: one cell per icon group, its images at 1x in a row along the
// top and at 4x below, transparent pixels shown as a grey checker. Groups are laid
// out in rows: application and spacer, weekdays, months, days.

struct Sheet {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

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
        const Glyph &glyph = g_glyphs[std::string(1, digit)];
        for (int row = 0; row < kGlyphRows; ++row) {
            for (int col = 0; col < glyph.width; ++col) {
                if (glyph.rows[row][col] == '#') FillRect(sheet, x + col, y + row, 1, 1, Rgb{255, 255, 255});
            }
        }
        x += glyph.width + 1;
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

void PutU32Be(std::vector<uint8_t> *out, uint32_t v) {
    out->push_back(v >> 24);
    out->push_back((v >> 16) & 0xFF);
    out->push_back((v >> 8) & 0xFF);
    out->push_back(v & 0xFF);
}

void PutChunk(std::vector<uint8_t> *png, const char *type, const std::vector<uint8_t> &data) {
    PutU32Be(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png->insert(png->end(), body.begin(), body.end());
    PutU32Be(png, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A truecolour PNG: signature, IHDR, one IDAT with the zlib stream of the rows
// (each with filter type 0), IEND.
bool EncodePng(const Sheet &sheet, std::vector<uint8_t> *png) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png->assign(signature, signature + 8);
    std::vector<uint8_t> ihdr;
    PutU32Be(&ihdr, sheet.width);
    PutU32Be(&ihdr, sheet.height);
    ihdr.push_back(8);   // bit depth
    ihdr.push_back(2);   // colour type: RGB
    ihdr.push_back(0);   // compression
    ihdr.push_back(0);   // filter method
    ihdr.push_back(0);   // no interlace
    PutChunk(png, "IHDR", ihdr);
    std::vector<uint8_t> raw;
    raw.reserve((sheet.width * 3 + 1) * sheet.height);
    for (int y = 0; y < sheet.height; ++y) {
        raw.push_back(0);
        const uint8_t *row = &sheet.rgb[y * sheet.width * 3];
        raw.insert(raw.end(), row, row + sheet.width * 3);
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> idat(size);
    if (compress2(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        return false;
    }
    idat.resize(size);
    PutChunk(png, "IDAT", idat);
    PutChunk(png, "IEND", {});
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: drawicons ICO_DIR [SHEET.png]\n");
        return 2;
    }
    if (!LoadGlyphs()) return 1;
    std::vector<IconGroup> groups;
    if (!BuildIcons(&groups)) return 1;
    const std::string dir = argv[1];
    for (const IconGroup &group : groups) {
        if (!WriteFile(dir + "/" + group.file, EncodeIco(group))) return 1;
    }
    if (argc == 3) {
        std::vector<uint8_t> png;
        if (!EncodePng(PaintSheet(groups), &png) || !WriteFile(argv[2], png)) return 1;
    }
    return 0;
}
