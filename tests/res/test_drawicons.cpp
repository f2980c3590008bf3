// The committed icon files are the icon tool's output, and the compiled resources
// carry exactly those files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "glyphs.h"
#include "icon_image.h"
#include "res_fixture.h"
#include "resource.h"
#include "tray_pictures.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> IcoFilesIn(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".ico") names.insert(entry.path().filename().string());
    }
    return names;
}

// Runs the icon tool into a fresh folder: the .ico files and sheet.png. Empty when it
// cannot.
fs::path DrawIntoTemporaryFolder() {
    // mkdtemp replaces the six X's in place, so this must be a writable array and not a pointer to
    // a literal. Afterwards it holds the folder's real name.
    char pattern[] = "/tmp/drawicons-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return {};
    const fs::path out = pattern;
    const std::string command = std::string("\"") + MORVAINE_DRAWICONS + "\" \"" + out.string() +
                                "\" \"" + (out / "sheet.png").string() + "\"";
    // Any status but zero counts as failure. The folder is removed here because the caller gets an
    // empty path and could no longer find it.
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << command;
        fs::remove_all(out);
        return {};
    }
    return out;
}

TEST(IconTool, RedrawsTheCommittedIconsByteForByte) {
    const fs::path out = DrawIntoTemporaryFolder();
    ASSERT_FALSE(out.empty());

    const std::set<std::string> drawn = IcoFilesIn(out);
    // One application icon, 7 weekdays, 12 months, 31 days and one blank make 52. The count also
    // keeps two empty folders from passing as equal in the next check.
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
    // Byte 0 of the PNG signature is 0x89, so the letters are bytes 1 to 3.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    fs::remove_all(out);
}

// Only the top byte needs the cast: shifted by 24 as a plain int, a value of 128 or more would not
// fit. The other three fit an int.
uint32_t BigEndian32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The rows of the sheet the tool writes (RGB, one IDAT, filter 0 on every row), each
// as a string of its bytes; empty when it is not such a PNG.
std::vector<std::string> SheetRows(const std::vector<uint8_t> &png) {
    size_t at = 8;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> idat;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so it takes 12 bytes
    // besides its data. The CRC is stepped over, not checked.
    while (at + 12 <= png.size()) {
        const uint32_t length = BigEndian32(&png[at]);
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        if (at + 12 + length > png.size()) return {};
        const uint8_t *data = &png[at + 8];
        if (type == "IHDR") {
            width = BigEndian32(data);
            height = BigEndian32(data + 4);
        }
        if (type == "IDAT") idat.insert(idat.end(), data, data + length);
        at += 12 + length;
    }
    // Each row is a filter byte and three bytes a pixel, so a width of 100 takes 301 bytes.
    // uncompress reads size as the room available and sets it to the bytes written, which is why
    // it is compared with raw.size() afterwards.
    uLongf size = uLongf(height) * (width * 3 + 1);
    std::vector<uint8_t> raw(size);
    if (width == 0 || uncompress(raw.data(), &size, idat.data(), uLong(idat.size())) != Z_OK ||
        size != raw.size())
        return {};
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = &raw[y * (width * 3 + 1)];
        // Under filter 0 the row's bytes are the pixels themselves. Other filters store
        // differences from neighbouring bytes, which could not be searched for a picture.
        if (row[0] != 0) return {};
        rows.emplace_back(reinterpret_cast<const char *>(row + 1), width * 3);
    }
    return rows;
}

// The picture's rows as the sheet paints an opaque picture at 1x.
std::vector<std::string> PaintedRows(const Image &image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.height; ++y) {
        std::string row;
        for (int x = 0; x < image.width; ++x) {
            // Only the palette index is looked up; the image's transparency plays no part here.
            const Rgb c = kPalette[image.index[y * image.width + x]];
            row += char(c.r);
            row += char(c.g);
            row += char(c.b);
        }
        rows.push_back(row);
    }
    return rows;
}

// Looks for the picture's first row in each sheet row that has enough rows below it, then compares
// the rest at the same byte offset. The picture must have at least one row, since picture[0] is
// read unconditionally.
bool SheetHolds(const std::vector<std::string> &sheet, const std::vector<std::string> &picture) {
    for (size_t y = 0; y + picture.size() <= sheet.size(); ++y) {
        // The search moves on by one byte after a hit, so a match that overlaps a rejected one is
        // still found.
        for (size_t x = sheet[y].find(picture[0]); x != std::string::npos; x = sheet[y].find(picture[0], x + 1)) {
            // The search works on bytes, so a hit can begin inside a pixel: offset 7 is the green
            // byte of pixel 2. Only multiples of three are pixel starts.
            if (x % 3 != 0) continue;
            size_t r = 1;
            while (r < picture.size() && sheet[y + r].compare(x, picture[r].size(), picture[r]) == 0) ++r;
            if (r == picture.size()) return true;
        }
    }
    return false;
}

// The contact sheet shows the Linux program's date pictures at every size it offers
// panels, each as the program sends it.
TEST(IconTool, TheContactSheetShowsEveryPanelPictureSize) {
    ASSERT_TRUE(LoadGlyphs());
    const fs::path out = DrawIntoTemporaryFolder();
    ASSERT_FALSE(out.empty());
    std::vector<uint8_t> png;
    ASSERT_TRUE(ReadWholeFile((out / "sheet.png").string(), &png));
    fs::remove_all(out);
    const std::vector<std::string> sheet = SheetRows(png);
    ASSERT_FALSE(sheet.empty()) << "not a PNG as the tool writes them";
    // A weekday, July's three letters and a day of two digits.
    for (int group : {201, 307, 428}) {
        for (int size : kDatePictureSizes) {
            Image image;
            ASSERT_TRUE(PanelPicture(group, size, &image));
            EXPECT_TRUE(SheetHolds(sheet, PaintedRows(image))) << "group " << group << " at " << size << " px";
        }
    }
}

// The icon statements of the resource script: group identifier to file name.
std::map<uint32_t, std::string> IconStatements() {
    std::ifstream rc(std::string(MORVAINE_RES_DIR) + "/morvaine.rc");
    const std::regex statement(R"(^(\w+)\s+ICON\s+"([^"]+)\"\s*$)");
    // The script may give a group by one of these names or by number; any other word would make
    // std::stoul throw.
    const std::map<std::string, uint32_t> named = {{"IDI_APP", IDI_APP}, {"IDI_BLANK", IDI_BLANK}};
    std::map<uint32_t, std::string> icons;
    for (std::string line; std::getline(rc, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, statement)) continue;
        const auto it = named.find(m[1]);
        const uint32_t id = it != named.end() ? it->second : std::stoul(m[1]);
        // emplace keeps the first file when an identifier comes twice, and its false result
        // reports the second.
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
        // Entries are paired by position, so the compiled group must keep the file's image order.
        // An .ico entry locates its image by file offset and a group entry by icon identifier, so
        // that field is followed below, not compared.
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
