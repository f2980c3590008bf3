#include "icon_image.h"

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
