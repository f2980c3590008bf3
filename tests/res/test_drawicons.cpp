// The committed icon files are the icon tool's output, and the compiled resources
// carry exactly those files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "res_fixture.h"
#include "resource.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> IcoFilesIn(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".ico") names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(IconTool, RedrawsTheCommittedIconsByteForByte) {
    char pattern[] = "/tmp/drawicons-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path out = pattern;
    const std::string command = std::string("\"") + MORVAINE_DRAWICONS + "\" \"" + out.string() +
                                "\" \"" + (out / "sheet.png").string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const std::set<std::string> drawn = IcoFilesIn(out);
    EXPECT_EQ(drawn.size(), 52u);
    EXPECT_EQ(drawn, IcoFilesIn(MORVAINE_RES_DIR)) << "res/ and the tool disagree on the files";
    for (const std::string &name : drawn) {
        std::vector<uint8_t> fresh, committed;
        ASSERT_TRUE(ReadWholeFile((out / name).string(), &fresh));
        ASSERT_TRUE(ReadWholeFile(std::string(MORVAINE_RES_DIR) + "/" + name, &committed)) << name;
        EXPECT_TRUE(fresh == committed) << name << " differs from the tool's drawing";
    }
    std::vector<uint8_t> png;
    ASSERT_TRUE(ReadWholeFile((out / "sheet.png").string(), &png));
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    fs::remove_all(out);
}

// The icon statements of the resource script: group identifier to file name.
std::map<uint32_t, std::string> IconStatements() {
    std::ifstream rc(std::string(MORVAINE_RES_DIR) + "/morvaine.rc");
    const std::regex statement(R"(^(\w+)\s+ICON\s+"([^"]+)\"\s*$)");
    const std::map<std::string, uint32_t> named = {{"IDI_APP", IDI_APP}, {"IDI_BLANK", IDI_BLANK}};
    std::map<uint32_t, std::string> icons;
    for (std::string line; std::getline(rc, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, statement)) continue;
        const auto it = named.find(m[1]);
        const uint32_t id = it != named.end() ? it->second : std::stoul(m[1]);
        EXPECT_TRUE(icons.emplace(id, m[2]).second) << "group " << id << " twice";
    }
    return icons;
}

TEST(IconTool, CompiledGroupsCarryTheIcoFilesUnchanged) {
    const auto icons = IconStatements();
    EXPECT_EQ(icons.size(), 52u);
    const auto &all = CompiledResources();
    for (const auto &[id, file] : icons) {
        SCOPED_TRACE("group " + std::to_string(id) + " " + file);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ReadWholeFile(std::string(MORVAINE_RES_DIR) + "/" + file, &bytes));
        IconDir ico;
        std::vector<std::vector<uint8_t>> images;
        ASSERT_TRUE(ParseIcoFile(bytes, &ico, &images));
        EXPECT_EQ(ico.reserved, 0);
        EXPECT_EQ(ico.type, 1);
        const ResEntry *group = FindResEntry(all, kRtGroupIcon, id);
        ASSERT_NE(group, nullptr);
        IconDir dir;
        ASSERT_TRUE(ParseGroupIcon(group->data, &dir));
        ASSERT_EQ(dir.entries.size(), ico.entries.size());
        for (size_t i = 0; i < dir.entries.size(); ++i) {
            EXPECT_EQ(dir.entries[i].width, ico.entries[i].width);
            EXPECT_EQ(dir.entries[i].height, ico.entries[i].height);
            EXPECT_EQ(dir.entries[i].colorCount, ico.entries[i].colorCount);
            EXPECT_EQ(dir.entries[i].planes, ico.entries[i].planes);
            EXPECT_EQ(dir.entries[i].bitCount, ico.entries[i].bitCount);
            EXPECT_EQ(dir.entries[i].bytesInRes, ico.entries[i].bytesInRes);
            const ResEntry *image = FindResEntry(all, kRtIcon, dir.entries[i].id);
            ASSERT_NE(image, nullptr);
            EXPECT_TRUE(image->data == images[i]) << "image " << i;
        }
    }
}

}  // namespace
