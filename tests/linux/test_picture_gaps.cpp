// A picture that cannot be made for a size is left out of the item's set, and the
// 16 px one is always there: the program's picture code run on a small table of its
// own, with gaps the real tables do not have (built without the generated data).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "resource_data.h"
#include "resources.h"

// Group 1: its 16x16 image and a 22 px picture, no 24. Group 2: a 24 px picture and no
// 16x16 image. Group 3: nothing at all.
const IconData16 g_iconData[] = {
    {1, {0x000000, 0x0000FF}, {0x10}, {0x7F}},
};
const int g_iconDataCount = 1;
const StringData g_stringData[] = {{1, "one"}};
const int g_stringDataCount = 1;
const int g_pixmapSizes[] = {16, 22, 24, 32, 44, 48};
const int g_pixmapSizeCount = 6;
const TwoColourPicture g_pictures[] = {
    {1, 22, 0xFF000080u, 0xFFFFFFFFu, 0},
    {2, 24, 0xFF000080u, 0xFFFFFFFFu, 61},
};
const int g_pictureCount = 2;
const uint8_t g_pictureBits[61 + 72] = {0x80};

namespace {

// Offered sizes as a host row lists them, ended by 0.
const int kAll[] = {16, 22, 24, 32, 44, 48, 0};
const int kUpTo22[] = {16, 22, 0};
const int kUpTo24[] = {16, 22, 24, 0};

std::vector<int> Sizes(int32_t group, const int *offered)
{
    int sizes[PIXMAP_MAX_SIZES];
    int count = PixmapSizes(group, offered, sizes);
    return std::vector<int>(sizes, sizes + count);
}

bool Loads(int32_t group, int size)
{
    std::vector<uint8_t> argb(size_t(size) * size * 4);
    return LoadIconPixmap(group, size, argb.data());
}

TEST(PictureGaps, ASizeWithoutAPictureIsLeftOutWithItsDouble)
{
    EXPECT_EQ((std::vector<int>{16, 22, 32, 44}), Sizes(1, kAll));
    EXPECT_EQ((std::vector<int>{16, 22}), Sizes(1, kUpTo22));
    EXPECT_EQ((std::vector<int>{16, 22}), Sizes(1, kUpTo24));
    EXPECT_FALSE(Loads(1, 24));
    EXPECT_FALSE(Loads(1, 48));
    EXPECT_TRUE(Loads(1, 44));
}

TEST(PictureGaps, The16PxPictureIsAlwaysOffered)
{
    EXPECT_EQ((std::vector<int>{16, 24, 48}), Sizes(2, kAll));
    EXPECT_EQ((std::vector<int>{16}), Sizes(3, kAll));
    EXPECT_EQ((std::vector<int>{16}), Sizes(3, kUpTo22));
    // First even where a row leaves it out.
    const int without16[] = {22, 44, 0};
    EXPECT_EQ((std::vector<int>{16, 22, 44}), Sizes(1, without16));
    // Not loadable: the item sends it transparent, as the Windows program shows nothing.
    EXPECT_FALSE(Loads(2, 16));
    EXPECT_FALSE(Loads(2, 32));
    EXPECT_FALSE(Loads(3, 22));
}

TEST(PictureGaps, ASizeTheProgramHasNoPicturesForIsNotOffered)
{
    // 11 is half of 22 but not listed, 28 has no pictures in this table, 88 is twice
    // 44 and larger than any size sent.
    const int odd[] = {11, 22, 28, 88, 0};
    EXPECT_EQ((std::vector<int>{16, 22}), Sizes(1, odd));
    EXPECT_FALSE(Loads(1, 28));
}

TEST(PictureGaps, APictureIsExpandedFromItsBitsAndDoubledPixelForPixel)
{
    std::vector<uint8_t> argb(22 * 22 * 4);
    ASSERT_TRUE(LoadIconPixmap(1, 22, argb.data()));
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}),
              std::vector<uint8_t>(argb.begin(), argb.begin() + 8));
    std::vector<uint8_t> doubled(44 * 44 * 4);
    ASSERT_TRUE(LoadIconPixmap(1, 44, doubled.data()));
    for (int y = 0; y < 44; y++)
        for (int x = 0; x < 44; x++)
            ASSERT_EQ(0, memcmp(&doubled[4 * (y * 44 + x)], &argb[4 * ((y / 2) * 22 + x / 2)], 4))
                << x << ", " << y;
    // The 16x16 image: pixel 0 opaque in palette colour 1, pixel 1 transparent (its
    // mask bit set).
    std::vector<uint8_t> small(16 * 16 * 4);
    ASSERT_TRUE(LoadIconPixmap(1, 16, small.data()));
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0, 0, 0xFF, 0, 0, 0, 0}),
              std::vector<uint8_t>(small.begin(), small.begin() + 8));
}

} // namespace
