// Every date icon group shows its own date, whichever file the resource script gives
// it: the images each group must hold are drawn from this file's own table of texts
// with the icon tool's glyphs, and compared with the images in the compiled resources.
// A script that gave Sunday's group the Saturday file would pass every check of the
// files themselves and still show "Sa" on a Sunday.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "glyphs.h"
#include "res_fixture.h"
#include "resource.h"

namespace {

// What a date group shows: its tray text at 16x16 and its text at 32x32, in the glyph
// tool's text syntax (a ' after a letter is its wide letterform).
struct GroupText {
    uint32_t id;
    std::string tray;
    std::string large;
};

std::vector<GroupText> DateGroupTexts() {
    // The 32x32 weekday images of Monday, Wednesday and Friday have room for the wide
    // M, W and r. At 16x16 March and May both read "Ma"; only their 32x32 images tell
    // them apart. July keeps its three letters even in the tray, June does not.
    std::vector<GroupText> texts = {
        {200, "Su", "Su"},   {201, "Mo", "M'o"},  {202, "Tu", "Tu"},   {203, "We", "W'e"},
        {204, "Th", "Th"},   {205, "Fr", "Fr'"},  {206, "Sa", "Sa"},
        {301, "Ja", "Jan"},  {302, "Fe", "Feb"},  {303, "Ma", "Mar"},  {304, "Ap", "Apr"},
        {305, "Ma", "May"},  {306, "Ju", "Jun"},  {307, "Jul", "Jul"}, {308, "Au", "Aug"},
        {309, "Se", "Sep"},  {310, "Oc", "Oct"},  {311, "No", "Nov"},  {312, "De", "Dec"},
    };
    for (int day = 1; day <= 31; ++day) {
        texts.push_back({400u + day, std::to_string(day), std::to_string(day)});
    }
    return texts;
}

// An image as rows of characters: '#' navy, '.' white, ' ' transparent, and the
// palette index in hex for any other colour.
std::vector<std::string> Rows(const std::vector<uint8_t> &index,
                              const std::vector<uint8_t> &transparent, int width, int height) {
    std::vector<std::string> rows(height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = y * width + x;
            char c = "0123456789abcdef"[index[i] & 0xF];
            if (transparent[i]) c = ' ';
            else if (index[i] == kNavy) c = '#';
            else if (index[i] == kWhite) c = '.';
            rows[y] += c;
        }
    }
    return rows;
}

std::string SideBySide(const std::vector<std::string> &expected,
                       const std::vector<std::string> &compiled) {
    std::string out = "expected | compiled\n";
    for (size_t y = 0; y < expected.size() && y < compiled.size(); ++y) {
        out += expected[y] + " | " + compiled[y] + "\n";
    }
    return out;
}

class IconTexts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadGlyphs()); }
};

TEST_F(IconTexts, EveryDateGroupHasATextInTheTable) {
    std::set<uint32_t> compiled, table;
    for (const ResEntry &entry : CompiledResources()) {
        if (entry.type == kRtGroupIcon && entry.name != IDI_APP && entry.name != IDI_BLANK) {
            compiled.insert(entry.name);
        }
    }
    for (const GroupText &t : DateGroupTexts()) {
        EXPECT_TRUE(table.insert(t.id).second) << "group " << t.id << " twice in the table";
    }
    EXPECT_EQ(compiled, table);
}

TEST_F(IconTexts, EveryDateGroupShowsItsOwnText) {
    for (const GroupText &t : DateGroupTexts()) {
        for (const auto &[size, text] : {std::make_pair(16, t.tray), std::make_pair(32, t.large)}) {
            const std::string what = "group " + std::to_string(t.id) + " at " + std::to_string(size) +
                                     "x" + std::to_string(size) + " does not show \"" + text + "\"";
            Image expected;
            ASSERT_TRUE(TextImage(size, size, text, &expected)) << text;
            IconImage compiled;
            ASSERT_TRUE(LoadGroupIconImage(CompiledResources(), t.id, size, size, &compiled)) << what;
            ASSERT_EQ(compiled.width, size);
            ASSERT_EQ(compiled.height, size);
            const bool same = compiled.index == expected.index && compiled.andMask == expected.transparent;
            EXPECT_TRUE(same) << what << "\n"
                              << SideBySide(Rows(expected.index, expected.transparent, size, size),
                                            Rows(compiled.index, compiled.andMask, size, size));
        }
    }
}

}  // namespace
