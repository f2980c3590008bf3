// The icon groups: images, sizes, order, bit depth, palette, masks and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "res_fixture.h"
#include "resource.h"

namespace {

// Checks the compiled icon groups from their directories down to single pixels. AllGroups is the
// table of expected identifiers and sizes that the directory, format and date colour tests walk;
// the others name their groups directly. Image fetches one decoded picture, on which AllEqual and
// Ink do the pixel work. The constants are indexes into the 16-colour palette, so the colour
// checks on indexes mean something only together with the test that compares each image's palette
// with the standard one.
constexpr uint8_t kBlack = 0, kNavy = 4, kSilver = 7, kGrey = 8, kRed = 9, kYellow = 11,
                  kWhite = 15;

// The kind only serves to pick out the date groups, whose images must be navy on white.
enum Kind { kApp, kWeekday, kMonth, kDay, kBlank };

struct GroupCase {
    uint32_t id;
    Kind kind;
    std::vector<std::pair<int, int>> sizes;   // in the group's order
};

// The sizes must stand in the order of the compiled directory, because the first test compares
// entry i with size i. Months have a 32x16 image between the two square ones, and the application
// icon has no 16x16 image.
std::vector<GroupCase> AllGroups() {
    std::vector<GroupCase> cases;
    cases.push_back({IDI_APP, kApp, {{32, 32}}});
    for (uint32_t id = 200; id <= 206; ++id) cases.push_back({id, kWeekday, {{32, 32}, {16, 16}}});
    for (uint32_t id = 301; id <= 312; ++id) {
        cases.push_back({id, kMonth, {{32, 32}, {32, 16}, {16, 16}}});
    }
    for (uint32_t id = 401; id <= 431; ++id) cases.push_back({id, kDay, {{32, 32}, {16, 16}}});
    cases.push_back({IDI_BLANK, kBlank, {{32, 32}, {16, 16}}});
    return cases;
}

// A failed load is recorded with EXPECT, which does not stop the test, so the caller goes on with
// whatever the image then holds.
IconImage Image(uint32_t group, int w, int h) {
    IconImage image;
    EXPECT_TRUE(LoadGroupIconImage(CompiledResources(), group, w, h, &image))
        << group << " " << w << "x" << h;
    return image;
}

// An empty vector counts as all equal, so this does not show that there were any pixels.
bool AllEqual(const std::vector<uint8_t> &v, uint8_t value) {
    return std::all_of(v.begin(), v.end(), [value](uint8_t x) { return x == value; });
}

// The ink (navy pixels) of an image, cut to its bounding box, as rows of '#' and '.'.
std::vector<std::string> Ink(const IconImage &image) {
    // The box starts inside out. With no navy pixel, top stays at the height and bottom at -1, the
    // second loop does not run and the result is empty. Ink in columns 3 to 12 gives rows of ten
    // characters.
    int left = image.width, right = -1, top = image.height, bottom = -1;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.index[y * image.width + x] != kNavy) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    std::vector<std::string> rows;
    for (int y = top; y <= bottom; ++y) {
        std::string row;
        for (int x = left; x <= right; ++x) row += image.index[y * image.width + x] == kNavy ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(IconGroups, DirectoryEntriesAreSixteenColourImagesInTheTableOrder) {
    const auto &all = CompiledResources();
    for (const GroupCase &c : AllGroups()) {
        SCOPED_TRACE("group " + std::to_string(c.id));
        const ResEntry *group = FindResEntry(all, kRtGroupIcon, c.id);
        ASSERT_NE(group, nullptr);
        IconDir dir;
        ASSERT_TRUE(ParseGroupIcon(group->data, &dir));
        EXPECT_EQ(dir.reserved, 0);
        EXPECT_EQ(dir.type, 1);
        // This has to stop the test on a mismatch, since the loop below indexes the entries by the
        // table's count.
        ASSERT_EQ(dir.entries.size(), c.sizes.size());
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const IconDirEntry &e = dir.entries[i];
            EXPECT_EQ(e.width, c.sizes[i].first);
            EXPECT_EQ(e.height, c.sizes[i].second);
            EXPECT_EQ(e.colorCount, 16);
            EXPECT_EQ(e.reserved, 0);
            EXPECT_EQ(e.planes, 1);
            EXPECT_EQ(e.bitCount, 4);
            const ResEntry *icon = FindResEntry(all, kRtIcon, e.id);
            ASSERT_NE(icon, nullptr) << "image " << e.id;
            EXPECT_EQ(icon->data.size(), e.bytesInRes);
        }
    }
}

TEST(IconGroups, ImagesAreFourBitDibsWithTheStandardPalette) {
    for (const GroupCase &c : AllGroups()) {
        for (const auto &size : c.sizes) {
            SCOPED_TRACE("group " + std::to_string(c.id) + " " + std::to_string(size.first) + "x" +
                         std::to_string(size.second));
            const IconImage im = Image(c.id, size.first, size.second);
            EXPECT_EQ(im.headerSize, 40u);
            EXPECT_EQ(im.headerWidth, size.first);
            // An icon's header gives the height of the colour rows and the AND mask rows together:
            // 64 for a 32x32 image, 32 for a 16x16 one.
            EXPECT_EQ(im.headerHeight, 2 * size.second);
            EXPECT_EQ(im.planes, 1);
            EXPECT_EQ(im.bitCount, 4);
            EXPECT_EQ(im.compression, 0u);
            // Rows are padded to four bytes. At 16x16 the colours take 16 rows of 8 bytes and the
            // mask 16 rows of 4, so 128 + 64 = 192.
            EXPECT_EQ(im.sizeImage, im.xorBytes + im.andBytes);
            EXPECT_EQ(im.trailingBytes, 0u);
            ASSERT_EQ(im.palette.size(), 16u);
            for (int i = 0; i < 16; ++i) {
                EXPECT_EQ(im.palette[i].red, kStandardPalette[i].r) << i;
                EXPECT_EQ(im.palette[i].green, kStandardPalette[i].g) << i;
                EXPECT_EQ(im.palette[i].blue, kStandardPalette[i].b) << i;
                EXPECT_EQ(im.palette[i].reserved, 0) << i;
            }
        }
    }
}

TEST(IconGroups, DateImagesAreNavyOnOpaqueWhite) {
    for (const GroupCase &c : AllGroups()) {
        if (c.kind != kWeekday && c.kind != kMonth && c.kind != kDay) continue;
        // The months' 32x16 images are left out on purpose: they are fully transparent and belong
        // to the next test.
        for (int size : {32, 16}) {
            SCOPED_TRACE("group " + std::to_string(c.id) + " " + std::to_string(size));
            const IconImage im = Image(c.id, size, size);
            // A clear mask bit means the pixel is opaque.
            EXPECT_TRUE(AllEqual(im.andMask, 0)) << "AND mask must be all clear";
            size_t navy = 0;
            for (uint8_t idx : im.index) {
                EXPECT_TRUE(idx == kNavy || idx == kWhite) << int(idx);
                navy += idx == kNavy;
            }
            EXPECT_GT(navy, 10u);
            // A white frame row at top and bottom keeps the glyphs off the icon's edge.
            for (int x = 0; x < size; ++x) {
                EXPECT_EQ(im.index[x], kWhite);
                // The last row starts at (size - 1) * size, which is pixel 240 at 16x16.
                EXPECT_EQ(im.index[(size - 1) * size + x], kWhite);
            }
        }
    }
}

TEST(IconGroups, SpacerAndMonthWideImagesAreFullyTransparent) {
    std::vector<std::pair<uint32_t, std::pair<int, int>>> cases = {
        {IDI_BLANK, {32, 32}}, {IDI_BLANK, {16, 16}}};
    for (uint32_t id = 301; id <= 312; ++id) cases.push_back({id, {32, 16}});
    for (const auto &c : cases) {
        SCOPED_TRACE("group " + std::to_string(c.first) + " " + std::to_string(c.second.first) +
                     "x" + std::to_string(c.second.second));
        const IconImage im = Image(c.first, c.second.first, c.second.second);
        EXPECT_TRUE(AllEqual(im.andMask, 1)) << "AND mask must be all set";
        // Where the mask bit is set, Windows combines the colour with the background by XOR. Any
        // index but black would tint or invert what lies behind instead of leaving it alone.
        EXPECT_TRUE(AllEqual(im.index, kBlack)) << "XOR bits must be 0 under a set mask";
    }
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(LoadGroupIcon16Rgba(CompiledResources(), IDI_BLANK, &rgba));
    ASSERT_EQ(rgba.size(), 16u * 16u * 4u);
    // Starting at 3 and stepping by 4 visits just the alpha bytes.
    for (size_t i = 3; i < rgba.size(); i += 4) EXPECT_EQ(rgba[i], 0);
}

TEST(IconGroups, ApplicationIconUsesItsFiveColoursAndHasTransparentAreas) {
    const IconImage im = Image(IDI_APP, 32, 32);
    std::set<uint8_t> used;
    size_t transparent = 0;
    for (size_t i = 0; i < im.index.size(); ++i) {
        if (im.andMask[i]) {
            ++transparent;
            // Masked pixels must be black for the same reason as in the spacer, and they are kept
            // out of the set so that black counts as used only where it is visible.
            EXPECT_EQ(im.index[i], kBlack) << "pixel " << i;
        } else {
            used.insert(im.index[i]);
        }
    }
    EXPECT_GT(transparent, 0u);
    EXPECT_LT(transparent, im.index.size());
    for (uint8_t colour : used) {
        EXPECT_TRUE(colour == kBlack || colour == kSilver || colour == kGrey || colour == kWhite ||
                    colour == kYellow || colour == kRed)
            << int(colour);
    }
    EXPECT_TRUE(used.count(kBlack) && used.count(kWhite) && used.count(kYellow) && used.count(kRed));
    // One of the two greys is enough, though both are accepted above.
    EXPECT_TRUE(used.count(kSilver) || used.count(kGrey));
    // The taskbar strip: the bottom four rows are opaque.
    for (size_t i = 28 * 32; i < 32 * 32; ++i) EXPECT_EQ(im.andMask[i], 0) << i;
}

// Ink cuts away the margins, so the glyphs may sit anywhere in the two frames but must match pixel
// for pixel. Months are not compared, as their large images have room for three letters.
TEST(IconGroups, LargeImagesShowTheTrayGlyphsAtTheSameSize) {
    // Weekdays except Mo, We and Fr (drawn with other letterforms at 32x32) and every day.
    std::vector<uint32_t> same = {200, 202, 204, 206};
    for (uint32_t id = 401; id <= 431; ++id) same.push_back(id);
    for (uint32_t id : same) {
        EXPECT_EQ(Ink(Image(id, 32, 32)), Ink(Image(id, 16, 16))) << "group " << id;
    }
    // These three differ in width or shape between the sizes, so only the height of the ink, its
    // number of rows, has to agree.
    for (uint32_t id : {201u, 203u, 205u}) {
        EXPECT_EQ(Ink(Image(id, 32, 32)).size(), Ink(Image(id, 16, 16)).size()) << "group " << id;
    }
}

TEST(IconGroups, EveryDateImageIsDistinctExceptTheTwoMas) {
    struct Set { uint32_t first, last; int size; };
    const Set sets[] = {{200, 206, 16}, {200, 206, 32}, {301, 312, 16}, {301, 312, 32},
                        {401, 431, 16}, {401, 431, 32}};
    for (const Set &s : sets) {
        // Starting b after a compares each pair once and no image with itself: 21 pairs for the
        // weekdays, 465 for the days.
        for (uint32_t a = s.first; a <= s.last; ++a) {
            for (uint32_t b = a + 1; b <= s.last; ++b) {
                const bool same = Image(a, s.size, s.size).index == Image(b, s.size, s.size).index;
                // March and May both read "Ma" in the tray.
                const bool twoMas = s.size == 16 && a == 303 && b == 305;
                // This works both ways: an unexpected twin fails, and so do March and May if their
                // tray images ever differ.
                EXPECT_EQ(same, twoMas) << a << " vs " << b << " at " << s.size;
            }
        }
    }
}

TEST(IconGroups, TrayImageAsRgbaIsNavyAndWhite) {
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(LoadGroupIcon16Rgba(CompiledResources(), IDI_DAY_BASE + 18, &rgba));
    ASSERT_EQ(rgba.size(), 16u * 16u * 4u);
    size_t navy = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // Navy is red 0, green 0, blue 128, with the bytes in R, G, B, A order.
        const bool isNavy = rgba[i] == 0 && rgba[i + 1] == 0 && rgba[i + 2] == 128;
        const bool isWhite = rgba[i] == 255 && rgba[i + 1] == 255 && rgba[i + 2] == 255;
        EXPECT_TRUE(isNavy || isWhite) << i / 4;
        EXPECT_EQ(rgba[i + 3], 255);
        navy += isNavy;
    }
    EXPECT_GT(navy, 20u);
    // The loader must refuse a group without a 16x16 image and not fall back on its 32x32 one.
    EXPECT_FALSE(LoadGroupIcon16Rgba(CompiledResources(), IDI_APP, &rgba))
        << "the application icon has no 16x16 image";
}

}  // namespace
