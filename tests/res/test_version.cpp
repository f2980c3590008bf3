// The version block: fixed information and the US English string table.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "res_fixture.h"

namespace {

// Parses the version resource once, on first use, and shares the tree among the tests. If the
// resource is missing, the failure is reported in the test that calls first, and later callers get
// an empty node whose lookups fail.
const VersionNode &Root() {
    static const VersionNode root = [] {
        VersionNode node;
        const ResEntry *e = FindResEntry(CompiledResources(), kRtVersion, 1);
        // The ASSERT macros return without a value and so cannot stand in a lambda that returns a
        // node; the plain if guards the dereference.
        EXPECT_NE(e, nullptr);
        if (e) {
            EXPECT_TRUE(ParseVersionInfo(e->data, &node));
        }
        return node;
    }();
    return root;
}

TEST(VersionBlock, FixedFileInfo) {
    EXPECT_EQ(Root().key, "VS_VERSION_INFO");
    FixedFileInfo fixed;
    ASSERT_TRUE(ParseFixedFileInfo(Root(), &fixed));
    EXPECT_EQ(fixed.signature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.strucVersion, 0x00010000u);
    // The high word is the major and the low word the minor number: 0x00010002 is 1.2, and with
    // the LS half at zero it agrees with the text "1, 2, 0, 0" in the string table.
    EXPECT_EQ(fixed.fileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed.fileVersionLS, 0x00000000u);
    EXPECT_EQ(fixed.productVersionMS, 0x00010002u);
    EXPECT_EQ(fixed.productVersionLS, 0x00000000u);
    EXPECT_EQ(fixed.fileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed.fileFlags, 0u);
    EXPECT_EQ(fixed.fileOS, 4u);     // VOS__WINDOWS32
    EXPECT_EQ(fixed.fileType, 1u);   // VFT_APP
    EXPECT_EQ(fixed.fileSubtype, 0u);
    EXPECT_EQ(fixed.fileDateMS, 0u);
    EXPECT_EQ(fixed.fileDateLS, 0u);
}

TEST(VersionBlock, OneUsEnglishUnicodeStringTableWithEveryValue) {
    const VersionNode *info = FindVersionChild(Root(), "StringFileInfo");
    ASSERT_NE(info, nullptr);
    // This has to be fatal, because children[0] is read next.
    ASSERT_EQ(info->children.size(), 1u);
    const VersionNode &table = info->children[0];
    // The key is language and code page in hexadecimal: 0409 is US English and 04b0 is 1200,
    // UTF-16.
    EXPECT_EQ(table.key, "040904b0");
    const std::vector<std::pair<std::string, std::string>> fixed = {
        {"FileDescription", "Morvaine - Displays the current date in the Windows 95 icon tray."},
        {"FileVersion", "1, 2, 0, 0"},
        {"InternalName", "Morvaine"},
        {"OriginalFilename", "Morvaine.exe"},
        {"ProductName", "Morvaine"},
        {"ProductVersion", "1, 2, 0, 0"},
    };
    for (const auto &kv : fixed) {
        const VersionNode *value = FindVersionChild(table, kv.first);
        ASSERT_NE(value, nullptr) << kv.first;
        // Type 1 marks a text value, whose length ParseVersionNode counts in characters and not in
        // bytes.
        EXPECT_EQ(value->type, 1) << kv.first;
        EXPECT_EQ(VersionText(*value), kv.second);
    }
    const VersionNode *company = FindVersionChild(table, "CompanyName");
    ASSERT_NE(company, nullptr);
    EXPECT_FALSE(VersionText(*company).empty());
    const VersionNode *copyright = FindVersionChild(table, "LegalCopyright");
    ASSERT_NE(copyright, nullptr);
    EXPECT_NE(VersionText(*copyright).find("1996"), std::string::npos);
    // The six fixed values plus these two make eight, so an additional string would fail here.
    EXPECT_EQ(table.children.size(), 8u);
}

TEST(VersionBlock, TranslationIsUsEnglishUnicode) {
    const VersionNode *var = FindVersionChild(Root(), "VarFileInfo");
    ASSERT_NE(var, nullptr);
    const VersionNode *translation = FindVersionChild(*var, "Translation");
    ASSERT_NE(translation, nullptr);
    // Type 0 marks a binary value, so the bytes are compared as stored, low byte first: 0x0409
    // appears as 09 04.
    EXPECT_EQ(translation->type, 0);
    // One pair of WORDs: language 0x0409, code page 0x04B0.
    EXPECT_EQ(translation->value, (std::vector<uint8_t>{0x09, 0x04, 0xB0, 0x04}));
}

}  // namespace
