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

}  // namespace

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
