// The pictures the program offers panels: every date group at every size is the icon
// tool's drawing of its own text (from this file's table, so a group given another
// group's picture fails), navy on opaque white and nothing else, the right size; the
// spacer is transparent at every size; and each host gets the sizes its rule says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "glyph_rows.h"
#include "glyphs.h"
#include "linux_fixture.h"
#include "panel_host.h"
#include "resource_data.h"
#include "resources.h"

namespace {

struct GroupText {
    int32_t id;
    std::string text;
};

std::vector<GroupText> DateTexts()
{
    std::vector<GroupText> texts = {
        {200, "Su"}, {201, "Mo"}, {202, "Tu"}, {203, "We"}, {204, "Th"}, {205, "Fr"}, {206, "Sa"},
        {301, "Ja"}, {302, "Fe"}, {303, "Ma"}, {304, "Ap"}, {305, "Ma"}, {306, "Ju"},
        {307, "Jul"}, {308, "Au"}, {309, "Se"}, {310, "Oc"}, {311, "No"}, {312, "De"},
    };
    for (int day = 1; day <= 31; day++)
        texts.push_back({400 + day, std::to_string(day)});
    return texts;
}

std::vector<int> OfferedSizes()
{
    return std::vector<int>(g_pixmapSizes, g_pixmapSizes + g_pixmapSizeCount);
}

std::vector<uint8_t> Load(int32_t group, int size, bool *ok)
{
    std::vector<uint8_t> argb(size_t(size) * size * 4, 0xEE);
    *ok = LoadIconPixmap(group, size, argb.data());
    return argb;
}

// A picture as rows: '#' navy, '.' white, ' ' transparent, '?' anything else.
std::string Rows(const std::vector<uint8_t> &argb, int size)
{
    std::string out;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            const uint8_t *p = &argb[4 * (y * size + x)];
            uint32_t c = uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
            out += c == 0xFF000080u ? '#' : c == 0xFFFFFFFFu ? '.' : c == 0 ? ' ' : '?';
        }
        out += '\n';
    }
    return out;
}

class DatePictures : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadGlyphs()); }
};

TEST_F(DatePictures, OfferedAtEveryPanelSize)
{
    EXPECT_EQ((std::vector<int>{16, 22, 24, 28, 32, 33, 44, 48}), OfferedSizes());
}

TEST_F(DatePictures, EveryGroupAtEverySizeIsItsTextInNavyOnWhite)
{
    for (const GroupText &t : DateTexts()) {
        for (int size : OfferedSizes()) {
            SCOPED_TRACE("group " + std::to_string(t.id) + " \"" + t.text + "\" at " +
                         std::to_string(size) + " px");
            bool ok = false;
            std::vector<uint8_t> argb = Load(t.id, size, &ok);
            ASSERT_TRUE(ok);
            std::set<uint32_t> colours;
            for (size_t i = 0; i < argb.size(); i += 4)
                colours.insert(uint32_t(argb[i]) << 24 | argb[i + 1] << 16 | argb[i + 2] << 8 | argb[i + 3]);
            EXPECT_EQ((std::set<uint32_t>{0xFF000080u, 0xFFFFFFFFu}), colours) << Rows(argb, size);
            Image drawn;
            ASSERT_TRUE(DatePicture(size, t.text, &drawn));
            ASSERT_EQ(size, drawn.width);
            const std::vector<uint8_t> expected = ImageArgb(drawn);
            EXPECT_EQ("", CompareArgb(expected, argb)) << "the tool's glyphs:\n"
                                                       << Rows(expected, size) << "sent:\n"
                                                       << Rows(argb, size);
            // The 16 px picture is the Windows resources' own image.
            if (size == 16) {
                EXPECT_EQ("", CompareArgb(ExpectedArgb(t.id), argb));
            }
        }
    }
}

// The glyph rows of a size drawn for it, as written in the icon tool.
struct GlyphTable {
    int size;
    const GlyphDef *defs;
    size_t count;
};

const GlyphTable kGlyphTables[] = {
    {22, kGlyphs22, kGlyphs22Count},
    {24, kGlyphs24, kGlyphs24Count},
    {28, kGlyphs28, kGlyphs28Count},
    {33, kGlyphs33, kGlyphs33Count},
};

// The glyph's rows as the table writes them ('#' ink, '.' ground).
std::vector<std::string> GlyphRows(const GlyphTable &table, char key)
{
    for (size_t i = 0; i < table.count; i++) {
        if (table.defs[i].key != std::string(1, key))
            continue;
        std::vector<std::string> rows;
        std::string all = table.defs[i].rows, row;
        for (char c : all.substr(1) + "\n") {
            if (c != '\n') {
                row += c;
            } else {
                rows.push_back(row);
                row.clear();
            }
        }
        return rows;
    }
    return {};
}

// The text's glyphs side by side, a column of ground between them.
std::vector<std::string> TextBlock(const GlyphTable &table, const std::string &text)
{
    std::vector<std::string> block;
    for (char key : text) {
        std::vector<std::string> rows = GlyphRows(table, key);
        if (rows.empty())
            return {};
        if (block.empty())
            block.assign(rows.size(), "");
        else
            for (std::string &row : block)
                row += '.';
        for (size_t r = 0; r < rows.size() && r < block.size(); r++)
            block[r] += rows[r];
    }
    return block;
}

// Whether the picture (as Rows gives it) is the block at x, y on white.
bool BlockAt(const std::string &picture, int size, const std::vector<std::string> &block, int x, int y)
{
    for (int py = 0; py < size; py++)
        for (int px = 0; px < size; px++) {
            char want = '.';
            if (py >= y && py < y + int(block.size()) && px >= x && px < x + int(block[0].size()))
                want = block[py - y][px - x] == '#' ? '#' : '.';
            if (picture[py * (size + 1) + px] != want)
                return false;
        }
    return true;
}

// What a panel shows at 22, 24, 28 and 33 px is the glyph rows written for that size,
// one to one (not a smaller picture enlarged), centred: as many columns of white on
// either side of the text, and above the capitals as below the baseline, give or take
// the odd one.
TEST_F(DatePictures, EachSizeShowsTheGlyphRowsDrawnForItCentred)
{
    for (const GlyphTable &table : kGlyphTables) {
        // The baseline: the last row of the 0's ink.
        const std::vector<std::string> zero = GlyphRows(table, '0');
        int baseline = 0;
        for (size_t r = 0; r < zero.size(); r++)
            if (zero[r].find('#') != std::string::npos)
                baseline = int(r);
        for (const GroupText &t : DateTexts()) {
            SCOPED_TRACE("\"" + t.text + "\" at " + std::to_string(table.size) + " px");
            const std::vector<std::string> block = TextBlock(table, t.text);
            ASSERT_FALSE(block.empty()) << "a glyph is missing";
            ASSERT_NE(std::string::npos, block[0].find('#')) << "the text does not reach the top row";
            bool ok = false;
            const std::string picture = Rows(Load(t.id, table.size, &ok), table.size);
            ASSERT_TRUE(ok);
            int atX = -1, atY = -1;
            for (int y = 0; y + int(block.size()) <= table.size && atX < 0; y++)
                for (int x = 0; x + int(block[0].size()) <= table.size && atX < 0; x++)
                    if (BlockAt(picture, table.size, block, x, y)) {
                        atX = x;
                        atY = y;
                    }
            ASSERT_GE(atX, 0) << "not the glyph rows of its size:\n" << picture;
            const int right = table.size - atX - int(block[0].size());
            EXPECT_LE(std::abs(atX - right), 1) << "left " << atX << ", right " << right << ":\n" << picture;
            const int below = table.size - 1 - (atY + baseline);
            EXPECT_LE(std::abs(atY - below), 1) << "above " << atY << ", below " << below << ":\n" << picture;
        }
    }
}

TEST_F(DatePictures, TheSpacerIsTransparentAtEverySize)
{
    for (int size : OfferedSizes()) {
        bool ok = false;
        std::vector<uint8_t> argb = Load(432, size, &ok);
        ASSERT_TRUE(ok) << size << " px";
        EXPECT_EQ(std::vector<uint8_t>(argb.size(), 0), argb) << size << " px:\n" << Rows(argb, size);
    }
}

// The sizes each host is offered for a date item, and what it then draws: each row
// says how the host picks a pixmap (as measured on it) and the sizes in device
// pixels it draws its icons at on the scales measured (1, and where it was put at
// them 1.25, 1.5 and 2); at each of those it must draw a picture made for that size,
// one to one, or the one of twice its size halved exactly (what the hosts that take
// the largest do with an offer of twice their size).
enum Choice {
    TAKES_LARGEST,     // xfce4-panel, waybar, Cinnamon's watcher
    SMALLEST_AT_LEAST, // Plasma 6, lxqt-panel, GNOME's extension
    CLOSEST            // Plasma 5, Budgie
};

struct HostSizes {
    const char *label;
    const char *process;
    std::string commandLine;
    std::vector<int> sizes;
    Choice choice;
    std::vector<int> drawnAt;
};

void PrintTo(const HostSizes &c, std::ostream *os)
{
    *os << c.label;
}

class HostPixmapSizes : public ::testing::TestWithParam<HostSizes> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadGlyphs()); }
    std::vector<int> Offered(int32_t group) const
    {
        const HostSizes &c = GetParam();
        const PanelHost *host = FindPanelHost(c.process, c.commandLine.data(), c.commandLine.size());
        int sizes[PIXMAP_MAX_SIZES];
        int count = PixmapSizes(group, host->pixmapSizes, sizes);
        return std::vector<int>(sizes, sizes + count);
    }
};

TEST_P(HostPixmapSizes, OfADateItem)
{
    const HostSizes &c = GetParam();
    EXPECT_EQ(c.sizes, Offered(201));
    EXPECT_EQ(c.sizes, Offered(432)) << "the spacer";
}

// The size a host that draws device x device picks from the offer.
int Chosen(Choice choice, const std::vector<int> &offered, int device)
{
    int chosen = 0;
    for (int size : offered) {
        if (choice == TAKES_LARGEST)
            chosen = std::max(chosen, size);
        else if (choice == SMALLEST_AT_LEAST && size >= device && (chosen < device || size < chosen))
            chosen = size;
        else if (choice == SMALLEST_AT_LEAST && chosen < device)
            chosen = std::max(chosen, size);
        else if (choice == CLOSEST && (chosen == 0 || std::abs(size - device) < std::abs(chosen - device)))
            chosen = size;
    }
    return chosen;
}

// The picture halved, each pixel the mean of the four it stands for.
std::vector<uint8_t> Halved(const std::vector<uint8_t> &argb, int size)
{
    const int half = size / 2;
    std::vector<uint8_t> out(size_t(half) * half * 4);
    for (int y = 0; y < half; y++)
        for (int x = 0; x < half; x++)
            for (int channel = 0; channel < 4; channel++) {
                int sum = 0;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++)
                        sum += argb[4 * ((2 * y + dy) * size + 2 * x + dx) + channel];
                out[4 * (y * half + x) + channel] = uint8_t((sum + 2) / 4);
            }
    return out;
}

TEST_P(HostPixmapSizes, DrawsAPictureMadeForEachSizeItDraws)
{
    const HostSizes &c = GetParam();
    std::vector<int32_t> groups = {432};
    for (const GroupText &t : DateTexts())
        groups.push_back(t.id);
    for (int device : c.drawnAt) {
        for (int32_t group : groups) {
            SCOPED_TRACE("group " + std::to_string(group) + " drawn at " + std::to_string(device) + " px");
            const int chosen = Chosen(c.choice, Offered(group), device);
            bool ok = false;
            std::vector<uint8_t> argb = Load(group, chosen, &ok);
            ASSERT_TRUE(ok) << chosen << " px";
            if (chosen == 2 * device) {
                argb = Halved(argb, chosen);
            } else {
                ASSERT_EQ(device, chosen) << "the host scales the " << chosen << " px picture";
            }
            EXPECT_EQ("", CompareArgb(ExpectedPicture(group, device), argb))
                << "from the " << chosen << " px one:\n" << Rows(argb, device);
        }
    }
}

const std::string kSystray = std::string("/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0") + '\0' +
                             "/usr/lib/x86_64-linux-gnu/xfce4/panel/plugins/libsystray.so" + '\0';
const std::vector<int> &kEvery = kEveryPixmapSize;
// Twice its size and its own, for a host that takes the largest (halved at 1).
const std::vector<int> kLargest44 = {16, 22, 44};
const std::vector<int> kLargest48 = {16, 24, 48};
// Up to 44: a host that cannot be told.
const std::vector<int> &kUpTo44 = kUnknownHostSizes;
const std::vector<int> &kOneAndTwo = kScaleOneAndTwoSizes;
const std::vector<int> kAtEveryScale22 = {22, 28, 33, 44};

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostPixmapSizes,
    ::testing::Values(
        // Take the largest and scale it to what they draw (22, 24 times the scale).
        HostSizes{"XfceSystrayWrapper", "wrapper-2.0", kSystray, kLargest44, TAKES_LARGEST, {22, 44}},
        HostSizes{"XfceSystrayWrapperRenamed", "panel-1-systray", kSystray, kLargest44, TAKES_LARGEST, {22, 44}},
        HostSizes{"XfceSystrayInsideThePanel", "xfce4-panel", std::string("xfce4-panel\0", 12), kLargest44,
                  TAKES_LARGEST, {22, 44}},
        HostSizes{"Waybar", "waybar", std::string("waybar\0", 7), kLargest44, TAKES_LARGEST, {22, 44}},
        HostSizes{"Cinnamon", "xapp-sn-watcher", std::string("xapp-sn-watcher\0", 16), kLargest48, TAKES_LARGEST,
                  {24, 48}},
        // Take the smallest at least their device size: 28 and 33 at 1.25 and 1.5.
        HostSizes{"Plasma6", "kded6", std::string("kded6\0", 6), kEvery, SMALLEST_AT_LEAST, kAtEveryScale22},
        HostSizes{"LxqtPanel", "lxqt-panel", std::string("lxqt-panel\0", 11), kEvery, SMALLEST_AT_LEAST,
                  kAtEveryScale22},
        // The extension asks for 16 times the resource scale: 32 at 2 and at 1.25 and 1.5.
        HostSizes{"GnomeShell", "gnome-shell", std::string("gnome-shell\0", 12), kOneAndTwo, SMALLEST_AT_LEAST,
                  {16, 32}},
        // Pick the closest; not seen to take a 28 or 33 px one at any scale.
        HostSizes{"Plasma5", "kded5", std::string("kded5\0", 6), kOneAndTwo, CLOSEST, {22}},
        HostSizes{"Budgie", "budgie-daemon", std::string("budgie-daemon\0", 14), kOneAndTwo, CLOSEST, {24}},
        HostSizes{"Swaybar", "swaybar", std::string("swaybar\0", 8), kOneAndTwo, CLOSEST, {}},
        // Draws the largest that fits its panel, a lone 16 px one at 16: that alone.
        HostSizes{"MatePanel", "mate-panel", std::string("mate-panel\0", 11), {16}, TAKES_LARGEST, {16}},
        HostSizes{"MateNotificationArea", "notification-ar",
                  std::string("/usr/lib/mate-panel/notification-area-applet\0", 45), {16}, TAKES_LARGEST, {16}},
        // Cannot be told: up to 44, so that a host drawing 22 draws a picture made for
        // its size whichever way it picks.
        HostSizes{"UnknownTakingTheLargest", "some-bar", std::string("some-bar\0", 9), kUpTo44, TAKES_LARGEST,
                  {22, 44}},
        HostSizes{"UnknownTakingTheSmallestLargeEnough", "some-bar", std::string("some-bar\0", 9), kUpTo44,
                  SMALLEST_AT_LEAST, {16, 22, 24, 28, 32, 33, 44}},
        HostSizes{"UnknownTakingTheClosest", "some-bar", std::string("some-bar\0", 9), kUpTo44, CLOSEST,
                  {16, 22, 24, 28, 32, 33, 44}}),
    [](const ::testing::TestParamInfo<HostSizes> &info) { return std::string(info.param.label); });

} // namespace
