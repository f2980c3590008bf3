#include "icon_image.h"

const Rgb kPalette[16] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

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
