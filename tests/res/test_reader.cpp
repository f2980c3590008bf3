// Our resource reader refuses damaged input instead of reading past its end: the
// other suites (the Windows double, the end-to-end pixel checks) rely on it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "res_fixture.h"
#include "resource.h"

namespace {

TEST(ResReader, RefusesATruncatedResFile) {
    std::vector<uint8_t> whole;
    ASSERT_TRUE(ReadWholeFile(MORVAINE_RES_FILE, &whole));
    char path[] = "/tmp/res-reader-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Cuts inside the first real entry's header, inside its data, and one byte short.
    for (size_t cut : {size_t(40), size_t(70), size_t(200), whole.size() / 2, whole.size() - 1}) {
        FILE *f = std::fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(whole.data(), 1, cut, f);
        std::fclose(f);
        std::vector<ResEntry> entries;
        EXPECT_FALSE(ReadResFile(path, &entries)) << "cut at " << cut;
    }
    std::remove(path);
}

TEST(ResReader, RefusesTruncatedRecords) {
    const auto &all = CompiledResources();
    const ResEntry *dialog = FindResEntry(all, kRtDialog, IDD_CONTROL);
    const ResEntry *version = FindResEntry(all, kRtVersion, 1);
    const ResEntry *group = FindResEntry(all, kRtGroupIcon, IDI_DAY_BASE + 1);
    const ResEntry *image = FindResEntry(all, kRtIcon, 1);
    ASSERT_TRUE(dialog && version && group && image);
    auto cut = [](const ResEntry *e, size_t drop) {
        return std::vector<uint8_t>(e->data.begin(), e->data.end() - drop);
    };
    DialogTemplateEx d;
    EXPECT_TRUE(ParseDialogEx(dialog->data, &d));
    EXPECT_FALSE(ParseDialogEx(cut(dialog, 2), &d));
    VersionNode v;
    EXPECT_TRUE(ParseVersionInfo(version->data, &v));
    EXPECT_FALSE(ParseVersionInfo(cut(version, version->data.size() - 40), &v));
    IconDir dir;
    EXPECT_TRUE(ParseGroupIcon(group->data, &dir));
    EXPECT_FALSE(ParseGroupIcon(cut(group, 1), &dir));
    IconImage im;
    EXPECT_TRUE(DecodeIconImage(image->data, &im));
    EXPECT_FALSE(DecodeIconImage(cut(image, 1), &im));
}

}  // namespace
