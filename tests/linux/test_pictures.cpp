// The pictures the program offers panels: every date group at every size is the icon
// tool's drawing of its own text (from this file's table, so a group given another
// group's picture fails), navy on opaque white and nothing else, the right size; the
// spacer is transparent at every size; and each host gets the sizes its rule says.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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
    EXPECT_EQ((std::vector<int>{16, 22, 24, 32, 44, 48}), OfferedSizes());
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

TEST_F(DatePictures, TheSpacerIsTransparentAtEverySize)
{
    for (int size : OfferedSizes()) {
        bool ok = false;
        std::vector<uint8_t> argb = Load(432, size, &ok);
        ASSERT_TRUE(ok) << size << " px";
        EXPECT_EQ(std::vector<uint8_t>(argb.size(), 0), argb) << size << " px:\n" << Rows(argb, size);
    }
}

// The sizes each host is offered for a date item: none larger than what a host that
// takes the largest pixmap draws, every size for one that picks.
struct HostSizes {
    const char *label;
    const char *process;
    std::string commandLine;
    std::vector<int> sizes;
};

void PrintTo(const HostSizes &c, std::ostream *os)
{
    *os << c.label;
}

class HostPixmapSizes : public ::testing::TestWithParam<HostSizes> {};

TEST_P(HostPixmapSizes, OfADateItem)
{
    const HostSizes &c = GetParam();
    const PanelHost *host = FindPanelHost(c.process, c.commandLine.data(), c.commandLine.size());
    int sizes[PIXMAP_MAX_SIZES];
    int count = PixmapSizes(201, host->largestPixmap, sizes);
    EXPECT_EQ(c.sizes, std::vector<int>(sizes, sizes + count)) << host->name;
}

const std::string kSystray = std::string("/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0") + '\0' +
                             "/usr/lib/x86_64-linux-gnu/xfce4/panel/plugins/libsystray.so" + '\0';
const std::vector<int> &kEvery = kEveryPixmapSize;

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostPixmapSizes,
    ::testing::Values(
        // Take the largest and scale it to what they draw.
        HostSizes{"XfceSystrayWrapper", "wrapper-2.0", kSystray, {16, 22}},
        HostSizes{"XfceSystrayWrapperRenamed", "panel-1-systray", kSystray, {16, 22}},
        HostSizes{"XfceSystrayInsideThePanel", "xfce4-panel", std::string("xfce4-panel\0", 12), {16, 22}},
        HostSizes{"Waybar", "waybar", std::string("waybar\0", 7), {16, 22}},
        HostSizes{"Cinnamon", "xapp-sn-watcher", std::string("xapp-sn-watcher\0", 16), {16, 22, 24}},
        // Pick the closest, the exact or the smallest large enough size.
        HostSizes{"Plasma5", "kded5", std::string("kded5\0", 6), kEvery},
        HostSizes{"Plasma6", "kded6", std::string("kded6\0", 6), kEvery},
        HostSizes{"Budgie", "budgie-daemon", std::string("budgie-daemon\0", 14), kEvery},
        HostSizes{"GnomeShell", "gnome-shell", std::string("gnome-shell\0", 12), kEvery},
        // Draws the largest that fits its panel, a lone 16 px one at 16: that alone.
        HostSizes{"MatePanel", "mate-panel", std::string("mate-panel\0", 11), {16}},
        HostSizes{"MateNotificationArea", "notification-ar",
                  std::string("/usr/lib/mate-panel/notification-area-applet\0", 45), {16}},
        HostSizes{"LxqtPanel", "lxqt-panel", std::string("lxqt-panel\0", 11), kEvery},
        // Cannot be told: up to the size most hosts draw.
        HostSizes{"Unknown", "some-bar", std::string("some-bar\0", 9), {16, 22}}),
    [](const ::testing::TestParamInfo<HostSizes> &info) { return std::string(info.param.label); });

} // namespace
