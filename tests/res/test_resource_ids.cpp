// The numbering contract: the identifiers of resource.h, and a resource behind every
// identifier that code can compute.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "res_fixture.h"
#include "resource.h"

namespace {

// Printing the name beside each pair tells which identifier drifted, since a bare number mismatch
// would not. The loop keeps going after a mismatch, so one run lists them all.
TEST(ResourceIds, HeaderHoldsTheTableValues) {
    struct Case { const char *name; int value; int expected; };
    const Case cases[] = {
        {"IDD_CONTROL", IDD_CONTROL, 103},       {"IDI_APP", IDI_APP, 111},
        {"IDI_WEEKDAY_BASE", IDI_WEEKDAY_BASE, 200}, {"IDI_MONTH_BASE", IDI_MONTH_BASE, 301},
        {"IDI_DAY_BASE", IDI_DAY_BASE, 400},     {"IDI_BLANK", IDI_BLANK, 432},
        {"IDS_QUOTE_BASE", IDS_QUOTE_BASE, 60000}, {"IDC_OK_BUTTON", IDC_OK_BUTTON, 1019},
        {"IDC_ADD_BLANK", IDC_ADD_BLANK, 1020},  {"IDC_REGROUP", IDC_REGROUP, 3},
        {"IDCANCEL", IDCANCEL, 2},
    };
    for (const Case &c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
}

// The three loops follow the ranges of struct tm: tm_wday runs 0 to 6, tm_mon 0 to 11 and tm_mday
// 1 to 31. A missing group is printed with its loop index and the check moves on.
TEST(ResourceIds, EveryComputedIconIdentifierHasAnIconGroup) {
    const auto &all = CompiledResources();
    for (int wday = 0; wday <= 6; ++wday) {
        EXPECT_NE(FindResEntry(all, kRtGroupIcon, IDI_WEEKDAY_BASE + wday), nullptr) << wday;
    }
    // Months count from zero, so January is 301 + 0 and December is 301 + 11 = 312.
    for (int mon = 0; mon <= 11; ++mon) {
        EXPECT_NE(FindResEntry(all, kRtGroupIcon, IDI_MONTH_BASE + mon), nullptr) << mon;
    }
    // Days count from one, so the base itself is not a day: the groups are 401 to 431, and 432
    // right after them is the blank icon.
    for (int mday = 1; mday <= 31; ++mday) {
        EXPECT_NE(FindResEntry(all, kRtGroupIcon, IDI_DAY_BASE + mday), nullptr) << mday;
    }
    EXPECT_NE(FindResEntry(all, kRtGroupIcon, IDI_BLANK), nullptr);
    EXPECT_NE(FindResEntry(all, kRtGroupIcon, IDI_APP), nullptr);
}

// Quotation k takes the numbers 60000 + 10k to 60000 + 10k + 2, so the loops cover 60010 up to
// 60382. LoadResString also fails on an empty string, so a blank line counts as missing.
TEST(ResourceIds, EveryComputedStringIdentifierHasAString) {
    const auto &all = CompiledResources();
    for (int k = 1; k <= 38; ++k) {
        for (int line = 0; line <= 2; ++line) {
            std::string text;
            EXPECT_TRUE(LoadResString(all, IDS_QUOTE_BASE + 10 * k + line, &text))
                << "quotation " << k << " line " << line;
        }
    }
}

// 1 application icon + 7 weekdays + 12 months + 31 days + 1 blank make 52. Comparing vectors, not
// sets, also catches a repeated group or a changed order.
TEST(ResourceIds, IconGroupsAreExactlyTheFiftyTwoOfTheTableWithAppFirst) {
    std::vector<uint32_t> groups;
    for (const ResEntry &e : CompiledResources()) {
        if (e.type == kRtGroupIcon) groups.push_back(e.name);
    }
    std::vector<uint32_t> expected = {IDI_APP};
    for (uint32_t id = 200; id <= 206; ++id) expected.push_back(id);
    for (uint32_t id = 301; id <= 312; ++id) expected.push_back(id);
    for (uint32_t id = 401; id <= 431; ++id) expected.push_back(id);
    expected.push_back(IDI_BLANK);
    // In file order: the first icon group is the executable's own icon.
    EXPECT_EQ(groups, expected);
    EXPECT_EQ(FindResEntry(CompiledResources(), kRtGroupIcon, 400), nullptr);
}

TEST(ResourceIds, OnlyTheExpectedKindsOfResourceExistAllInUsEnglish) {
    std::set<uint32_t> types;
    int dialogs = 0, versions = 0;
    for (const ResEntry &e : CompiledResources()) {
        // 1033 is 0x0409, the language identifier of US English.
        EXPECT_EQ(e.language, 1033) << "type " << e.type << " name " << e.name;
        types.insert(e.type);
        if (e.type == kRtDialog) {
            ++dialogs;
            EXPECT_EQ(e.name, uint32_t(IDD_CONTROL));
        }
        if (e.type == kRtVersion) {
            ++versions;
            EXPECT_EQ(e.name, 1u);
        }
    }
    // The set merges repeats, so it proves which kinds occur but not how often; the two counters
    // below settle that for the dialog and the version block.
    EXPECT_EQ(types, (std::set<uint32_t>{kRtIcon, kRtDialog, kRtString, kRtGroupIcon, kRtVersion}));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(versions, 1);
}

}  // namespace
