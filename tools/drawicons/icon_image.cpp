/*
 * Holds the palette and builds the plain canvases and doubled copies that the drawing code works
 * with, keeping colour indices and mask the same length.
 */
#include "icon_image.h"

// The order is fixed by the index constants: kNavy is 4, so entry 4 must be {0, 0, 128}.
const Rgb kPalette[16] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

namespace {

Image FilledImage(int width, int height, uint8_t index, uint8_t transparent) {
    Image image;
    image.width = width;
    image.height = height;
    image.index.assign(width * height, index);
    image.transparent.assign(width * height, transparent);
    return image;
}

}  // namespace

Image BlankImage(int width, int height) { return FilledImage(width, height, kBlack, 1); }

Image WhiteImage(int width, int height) { return FilledImage(width, height, kWhite, 0); }

Image DoubledImage(const Image &image) {
    Image doubled = FilledImage(image.width * 2, image.height * 2, kBlack, 1);
    for (int y = 0; y < doubled.height; ++y) {
        for (int x = 0; x < doubled.width; ++x) {
            // Halving both coordinates rounds down, so target pixels (4,2), (5,2), (4,3) and (5,3)
            // all read source pixel (2,1).
            const int from = (y / 2) * image.width + x / 2;
            doubled.index[y * doubled.width + x] = image.index[from];
            doubled.transparent[y * doubled.width + x] = image.transparent[from];
        }
    }
    return doubled;
}
