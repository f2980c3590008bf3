// The icon tool's PNG encoder, which deflates with a coder of its own (so that the
// program's build needs no compression library): every picture it writes reads back
// through zlib, a PNG reader's inflater, as the very pixels it was given.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png_writer.h"

namespace {

uint32_t BigEndian(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct Picture {
    const char *name;
    int width, height, channels;
    // The pixel at (x, y), channel c.
    uint8_t (*pixel)(int x, int y, int c);
};

void PrintTo(const Picture &p, std::ostream *os) { *os << p.name; }

uint8_t Blocks(int x, int y, int c) { return ((x / 8 + y / 8) % 3) * 90 + c; }
uint8_t Noise(int x, int y, int c) {
    uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u ^ uint32_t(c) * 97u;
    v ^= v >> 13;
    return uint8_t(v * 1274126177u >> 24);
}
uint8_t Flat(int, int, int c) { return c == 3 ? 255 : 17; }
uint8_t Stripes(int x, int, int c) { return uint8_t((x % 5) * 40 + c); }

class PngWriterTest : public ::testing::TestWithParam<Picture> {};

TEST_P(PngWriterTest, ReadsBackThroughZlibAsThePixelsGiven) {
    const Picture &p = GetParam();
    std::vector<uint8_t> pixels;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < p.channels; ++c) pixels.push_back(p.pixel(x, y, c));
    const std::vector<uint8_t> png = EncodePng(p.width, p.height, p.channels, pixels);

    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}),
              std::vector<uint8_t>(png.begin(), png.begin() + 8));
    std::vector<std::string> kinds;
    std::vector<uint8_t> idat;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = BigEndian(png, at);
        ASSERT_LE(at + 12 + length, png.size());
        const std::string kind(png.begin() + at + 4, png.begin() + at + 8);
        kinds.push_back(kind);
        EXPECT_EQ(crc32(0, &png[at + 4], 4 + length), BigEndian(png, at + 8 + length)) << kind;
        if (kind == "IHDR") {
            EXPECT_EQ(uint32_t(p.width), BigEndian(png, at + 8));
            EXPECT_EQ(uint32_t(p.height), BigEndian(png, at + 12));
            EXPECT_EQ(8, png[at + 16]);
            EXPECT_EQ(p.channels == 4 ? 6 : 2, png[at + 17]);
        }
        if (kind == "IDAT") idat.insert(idat.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        at += 12 + length;
    }
    EXPECT_EQ(std::vector<std::string>({"IHDR", "IDAT", "IEND"}), kinds);

    const size_t stride = size_t(p.width) * p.channels;
    std::vector<uint8_t> raw((stride + 1) * p.height + 1);
    uLongf size = raw.size();
    ASSERT_EQ(Z_OK, uncompress(raw.data(), &size, idat.data(), idat.size()));
    ASSERT_EQ((stride + 1) * p.height, size);
    for (int y = 0; y < p.height; ++y) {
        ASSERT_EQ(0, raw[y * (stride + 1)]) << "row " << y << " is filtered";
        ASSERT_TRUE(std::equal(pixels.begin() + y * stride, pixels.begin() + (y + 1) * stride,
                               raw.begin() + y * (stride + 1) + 1))
            << "row " << y << " differs";
    }
}

// Pixel art (the icons), noise (no match at all), one colour (runs far longer than a
// match), repeats a few bytes apart, and rows wider than the 32 KiB window.
INSTANTIATE_TEST_SUITE_P(
    Cases, PngWriterTest,
    ::testing::Values(Picture{"OnePixel", 1, 1, 4, Flat}, Picture{"IconBlocks", 256, 256, 4, Blocks},
                      Picture{"Noise", 97, 61, 3, Noise}, Picture{"OneColour", 300, 200, 4, Flat},
                      Picture{"Stripes", 123, 45, 3, Stripes},
                      Picture{"RowsWiderThanTheWindow", 12000, 3, 3, Blocks}),
    [](const ::testing::TestParamInfo<Picture> &info) { return std::string(info.param.name); });

}  // namespace
