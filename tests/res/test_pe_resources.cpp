// The PE reader against the .res: an executable linked with the same resources must
// show the same entries, sorted the way a resource directory sorts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>

#include "res_fixture.h"
#include "resource.h"

namespace {

// Reads the resources out of linked executables and holds them against the compiled .res, entry by
// entry. Only the .res list is sorted, by type, name and language; the executable's list is
// compared as read, so its order is tested too. Two tests pass a path to ExpectSameResources, and
// the last checks that the reader fails on a .res file and on a missing path.
std::vector<ResEntry> Sorted(std::vector<ResEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const ResEntry &a, const ResEntry &b) {
        return std::tie(a.type, a.name, a.language) < std::tie(b.type, b.name, b.language);
    });
    return entries;
}

// The ASSERT macros need a function returning void, and a failed one leaves only this helper, not
// the test that called it.
void ExpectSameResources(const std::string &exe) {
    std::vector<ResEntry> pe;
    ASSERT_TRUE(ReadPeResources(exe, &pe)) << exe;
    const std::vector<ResEntry> res = Sorted(CompiledResources());
    // Equal counts are required first, because the loop uses one index for both lists.
    ASSERT_EQ(pe.size(), res.size());
    for (size_t i = 0; i < pe.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i) + ": type " + std::to_string(res[i].type) +
                     " name " + std::to_string(res[i].name));
        EXPECT_EQ(pe[i].type, res[i].type);
        EXPECT_EQ(pe[i].name, res[i].name);
        EXPECT_EQ(pe[i].language, res[i].language);
        EXPECT_TRUE(pe[i].data == res[i].data);
    }
    // The exe's own icon: the first icon group of its directory.
    const auto firstGroup = std::find_if(pe.begin(), pe.end(),
                                         [](const ResEntry &e) { return e.type == kRtGroupIcon; });
    // Groups are in order of identifier, so this holds only while IDI_APP is the lowest icon group
    // number.
    ASSERT_NE(firstGroup, pe.end());
    EXPECT_EQ(firstGroup->name, uint32_t(IDI_APP));
    std::string text;
    EXPECT_TRUE(LoadResString(pe, IDS_QUOTE_BASE + 10, &text));
}

TEST(PeResources, ProbeExecutableCarriesTheCompiledResources) {
    // A missing file skips the test, so a pass without this executable proves nothing about it.
    if (!std::filesystem::exists(MORVAINE_PE_PROBE)) GTEST_SKIP() << "no MinGW-w64 gcc for the probe";
    ExpectSameResources(MORVAINE_PE_PROBE);
}

TEST(PeResources, MorvaineExeCarriesTheCompiledResources) {
    if (!std::filesystem::exists(MORVAINE_EXE_PATH)) GTEST_SKIP() << MORVAINE_EXE_PATH << " not built";
    ExpectSameResources(MORVAINE_EXE_PATH);
}

TEST(PeResources, ReaderRefusesWhatIsNotAnExecutable) {
    std::vector<ResEntry> entries;
    EXPECT_FALSE(ReadPeResources(MORVAINE_RES_FILE, &entries));
    EXPECT_FALSE(ReadPeResources("/nonexistent/Morvaine.exe", &entries));
}

}  // namespace
