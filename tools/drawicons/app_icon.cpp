#include "app_icon.h"

#include <cstdio>

namespace {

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

// The same picture drawn again for 24, 22 and 16 pixels, every square, shadow and line
// on whole pixels: at 24 and 22 each day is two pixels with a shadow of one (22 with
// no margin and shorter lines), at 16 the month keeps five columns and two weeks. The desktop's application icons are these three
// drawings, each larger size the drawing whose size divides it, enlarged pixel for
// pixel, so no size is a blur.

const char *const kAppArt16[16] = {
    "................",
    ".YY.YY.YY.YY.YY.",
    ".YYKYYKYYKYYKYYK",
    "..KK.KK.KK.KK.KK",
    ".WW.WW.WW.WW.WW.",
    ".WWKWWKWWKWWKWWK",
    "..KK.KK.KK.KK.KK",
    ".WW.WW.WW.RR.WW.",
    ".WWKWWKWWKRRKWWK",
    "..KK.KK.KKKKK.KK",
    "...........K.K..",
    "...........K..K.",
    "WWWWWWWWWWWKWWKW",
    "SWWWWKSSSSSSRRSS",
    "SWSSDKSSSSSSRRSS",
    "SWDDDKSSSSSSSSSS",
};

const char *const kAppArt24[24] = {
    "........................",
    ".YY.YY.YY.YY.YY.YY.YY...",
    ".YYKYYKYYKYYKYYKYYKYYK..",
    "..KK.KK.KK.KK.KK.KK.KK..",
    ".WW.WW.WW.WW.WW.WW.WW...",
    ".WWKWWKWWKWWKWWKWWKWWK..",
    "..KK.KK.KK.KK.KK.KK.KK..",
    ".WW.WW.WW.WW.WW.WW.WW...",
    ".WWKWWKWWKWWKWWKWWKWWK..",
    "..KK.KK.KK.KK.KK.KK.KK..",
    ".WW.WW.WW.WW.WW.WW.WW...",
    ".WWKWWKWWKWWKWWKWWKWWK..",
    "..KK.KK.KK.KK.KK.KK.KK..",
    ".WW.WW.WW.WW.WW.RR.WW...",
    ".WWKWWKWWKWWKWWKRRKWWK..",
    "..KK.KK.KK.KK.KKKKK.KK..",
    ".................K.K....",
    "..................K.K...",
    "..................K..K..",
    "...................K.K..",
    "WWWWWWWWWWWWWWWWWWWKWWKW",
    "SWWWWWKSSSSSSSSSSSSSRRSS",
    "SWSSSDKSSSSSSSSSSSSSRRSS",
    "SWDDDDKSSSSSSSSSSSSSSSSS",
};

const char *const kAppArt22[22] = {
    ".YY.YY.YY.YY.YY.YY.YY.",
    ".YYKYYKYYKYYKYYKYYKYYK",
    "..KK.KK.KK.KK.KK.KK.KK",
    ".WW.WW.WW.WW.WW.WW.WW.",
    ".WWKWWKWWKWWKWWKWWKWWK",
    "..KK.KK.KK.KK.KK.KK.KK",
    ".WW.WW.WW.WW.WW.WW.WW.",
    ".WWKWWKWWKWWKWWKWWKWWK",
    "..KK.KK.KK.KK.KK.KK.KK",
    ".WW.WW.WW.WW.WW.WW.WW.",
    ".WWKWWKWWKWWKWWKWWKWWK",
    "..KK.KK.KK.KK.KK.KK.KK",
    ".WW.WW.WW.WW.WW.RR.WW.",
    ".WWKWWKWWKWWKWWKRRKWWK",
    "..KK.KK.KK.KK.KKKKK.KK",
    ".................K.K..",
    "..................K.K.",
    "..................K.K.",
    "WWWWWWWWWWWWWWWWWWKWWK",
    "SWWWWWKSSSSSSSSSSSSRRS",
    "SWSSSDKSSSSSSSSSSSSRRS",
    "SWDDDDKSSSSSSSSSSSSSSS",
};

struct AppArt {
    int size;
    const char *const *rows;
};

// Largest first: the one a size is drawn from is the first that divides it.
const AppArt kAppArts[] = {{32, kAppArt}, {24, kAppArt24}, {22, kAppArt22}, {16, kAppArt16}};

// One drawing as an image, each of its pixels as scale x scale.
bool DrawArt(const AppArt &art, int scale, Image *out) {
    const int size = art.size * scale;
    Image image = BlankImage(size, size);
    for (int y = 0; y < art.size; ++y) {
        for (int x = 0; x < art.size; ++x) {
            uint8_t colour;
            switch (art.rows[y][x]) {
            case '.': continue;
            case 'K': colour = kBlack; break;
            case 'D': colour = kGrey; break;
            case 'S': colour = kSilver; break;
            case 'W': colour = kWhite; break;
            case 'Y': colour = kYellow; break;
            case 'R': colour = kRed; break;
            default:
                std::fprintf(stderr, "drawicons: unknown colour '%c' in the %d px application icon\n",
                             art.rows[y][x], art.size);
                return false;
            }
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    const int at = (y * scale + dy) * size + x * scale + dx;
                    image.index[at] = colour;
                    image.transparent[at] = 0;
                }
            }
        }
    }
    *out = image;
    return true;
}

}  // namespace

bool DrawAppImage(Image *out) {
    return DrawArt(kAppArts[0], 1, out);
}

bool DrawAppIcon(int size, Image *out) {
    for (const AppArt &art : kAppArts) {
        if (size > 0 && size % art.size == 0) return DrawArt(art, size / art.size, out);
    }
    std::fprintf(stderr, "drawicons: no application icon of %d px (16, 22, 24 or 32 must divide it)\n",
                 size);
    return false;
}
