// The pictures that the icon tool draws: images as palette indices with their AND
// mask, in the standard Windows 16-colour palette, and the icon groups they make up.
#ifndef MORVAINE_ICON_IMAGE_H
#define MORVAINE_ICON_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

// The standard Windows 16-colour palette, in its standard order.
struct Rgb { uint8_t r, g, b; };
extern const Rgb kPalette[16];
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

// An image that is transparent everywhere (black under a set mask).
Image BlankImage(int width, int height);

// An image that is opaque white everywhere.
Image WhiteImage(int width, int height);

// The image at twice its size, each pixel drawn as two by two.
Image DoubledImage(const Image &image);

#endif
