// The string table: exactly the reserved slots and the 38 three-line quotations, each
// in the form the tooltips rely on.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "res_fixture.h"
#include "resource.h"

namespace {

bool EndsWith(const std::string &s, const std::string &tail) {
    // The length test must come first: with a shorter s the unsigned subtraction would wrap and
    // compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool StartsWith(const std::string &s, const std::string &head) {
    // compare clamps the length to what s holds, so a string shorter than head simply compares
    // unequal and needs no length test.
    return s.compare(0, head.size(), head) == 0;
}

size_t Count(const std::string &s, char ch) {
    size_t n = 0;
    for (char c : s) n += (c == ch);
    return n;
}

TEST(StringTable, HoldsExactlyTheReservedSlotsAndTheQuotationLines) {
    const std::vector<ResString> strings = ListResStrings(CompiledResources());
    // The second reserved slot, 60480, lies beyond the last quotation line, 60382.
    std::set<uint32_t> expected = {IDS_QUOTE_BASE, IDS_QUOTE_BASE + 480};
    for (uint32_t k = 1; k <= 38; ++k) {
        for (uint32_t line = 0; line < 3; ++line) expected.insert(IDS_QUOTE_BASE + 10 * k + line);
    }
    std::set<uint32_t> got;
    for (const ResString &s : strings) got.insert(s.id);
    // Two reserved slots and 38 * 3 lines make 116. The list size is checked beside the set
    // because the set would hide an identifier that occurs twice.
    EXPECT_EQ(strings.size(), 116u);
    EXPECT_EQ(got, expected);
}

TEST(StringTable, ReservedSlotsSayNotToUseThem) {
    for (uint32_t id : {IDS_QUOTE_BASE, IDS_QUOTE_BASE + 480}) {
        std::string text;
        // A failed load ends the test here, so the comparison below does not run on an empty text.
        ASSERT_TRUE(LoadResString(CompiledResources(), id, &text)) << id;
        EXPECT_EQ(text, "!!! DO NOT USE !!!") << id;
    }
}

TEST(StringTable, EveryLineIsPrintableAsciiOfAtMost64Characters) {
    std::set<std::string> seen;
    size_t longest = 0;
    for (const ResString &s : ListResStrings(CompiledResources())) {
        // The two reserved slots share one text, which would trip the repeat check below.
        if (s.id == IDS_QUOTE_BASE || s.id == IDS_QUOTE_BASE + 480) continue;
        SCOPED_TRACE(std::to_string(s.id) + ": " + s.text);
        EXPECT_FALSE(s.text.empty());
        EXPECT_LE(s.text.size(), 64u);
        // NarrowUtf16 keeps codes up to 255, so an accented letter reaches this test and fails it.
        // The cast prints the code, not the character.
        for (char ch : s.text) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << int(ch);
        // ListResStrings leaves out empty strings, so front and back have a character to look at.
        EXPECT_EQ(s.text.front() == ' ' || s.text.back() == ' ', false);
        // insert reports false in second when the text is already in the set, which is how a
        // repeated line shows.
        EXPECT_TRUE(seen.insert(s.text).second) << "line repeated";
        if (s.text.size() > longest) longest = s.text.size();
    }
    EXPECT_EQ(seen.size(), 114u);
    // One line is the full 64 characters, so the tooltip's cut at 63 shows.
    EXPECT_EQ(longest, 64u);
}

TEST(StringTable, EachQuotationOpensOnLineOneClosesOnLineTwoAndNamesItsSource) {
    const auto &all = CompiledResources();
    for (int k = 1; k <= 38; ++k) {
        std::string first, second, source;
        // For k = 2 the lines are 60020 (opening), 60021 (closing) and 60022 (source).
        const uint32_t s = IDS_QUOTE_BASE + 10 * k;
        // A successful load means a non-empty string, which front and back below depend on; hence
        // ASSERT and not EXPECT.
        ASSERT_TRUE(LoadResString(all, s, &first));
        ASSERT_TRUE(LoadResString(all, s + 1, &second));
        ASSERT_TRUE(LoadResString(all, s + 2, &source));
        SCOPED_TRACE("quotation " + std::to_string(k) + ": " + first + " / " + second);
        EXPECT_EQ(first.front(), '"');
        // One mark at the very start and none after it means the quotation is still open at the
        // end of this line; the second line mirrors this with its mark at the very end.
        EXPECT_EQ(Count(first, '"'), 1u);
        EXPECT_EQ(second.back(), '"');
        EXPECT_EQ(Count(second, '"'), 1u);
        EXPECT_EQ(Count(source, '"'), 0u);
        // A sentence that runs on carries "..." on both sides of the break, or on neither.
        EXPECT_EQ(EndsWith(first, "..."), StartsWith(second, "..."));
        EXPECT_GE(source.size(), 4u);
    }
}

}  // namespace
