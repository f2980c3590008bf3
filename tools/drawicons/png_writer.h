// PNG encoding of the contact sheet and of the application icons, with a deflate
// encoder of its own, so that drawing the icons needs no compression library.
#ifndef MORVAINE_PNG_WRITER_H
#define MORVAINE_PNG_WRITER_H

#include <cstdint>
#include <vector>

// The bytes of an 8-bit PNG of width x height pixels, top row first: channels 3 for
// truecolour (RGB), 4 for truecolour with alpha (RGBA).
std::vector<uint8_t> EncodePng(int width, int height, int channels,
                               const std::vector<uint8_t> &pixels);

#endif
