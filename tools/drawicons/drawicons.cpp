// drawicons: draws every icon of Morvaine, the date icons from the glyph bitmaps in
// glyphs.cpp, and writes them as .ico files (16-colour, 4 bits per pixel), plus a PNG
// contact sheet that shows all 52 icon groups at 1x and 4x, and the Linux program's
// date pictures at every size it offers panels, for checking the glyphs by eye.
//
//   drawicons ICO_DIR [SHEET.png]
//   drawicons --picture GROUP SIZE
//   drawicons --app-icon SIZE OUT.png
//
// The second form prints the picture the Linux program sends for a date or spacer
// group at that size, a row of text per row of pixels ('#' navy, '.' white, ' '
// transparent), for the end-to-end cases to compare with a panel's screenshot. The
// third writes the application icon at SIZE pixels as a PNG with alpha, the desktop's
// icon of the native program.
//
// The .ico files in res/ are this tool's output; a test runs it again and compares
// them byte for byte, so the artwork lives in this tool and only here.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_icon.h"
#include "contact_sheet.h"
#include "glyphs.h"
#include "ico_writer.h"
#include "icon_image.h"
#include "png_writer.h"
#include "tray_pictures.h"

namespace {

// The icon groups: each group's identifier, its file in res/ and the texts of its
// images.
bool BuildIcons(std::vector<IconGroup> *groups) {
    IconGroup app;
    app.id = 111;
    app.file = "app.ico";
    app.images.resize(1);
    if (!DrawAppImage(&app.images[0])) return false;
    groups->push_back(app);

    // Weekdays: the 16x16 tray image and the same letters on a 32x32 canvas.
    const char *const weekdayFiles[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    const char *const weekdayLarge[7] = {"Su", "M'o", "Tu", "W'e", "Th", "Fr'", "Sa"};
    for (int i = 0; i < 7; ++i) {
        IconGroup group;
        group.id = 200 + i;
        group.file = std::string(weekdayFiles[i]) + ".ico";
        group.images.resize(2);
        if (!TextImage(32, 32, weekdayLarge[i], &group.images[0])) return false;
        if (!TextImage(16, 16, TrayText(group.id), &group.images[1])) return false;
        groups->push_back(group);
    }

    // Months: three letters at 32x32, a transparent 32x16, the tray letters at 16x16.
    const char *const monthFiles[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    const char *const monthLarge[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        IconGroup group;
        group.id = 301 + i;
        group.file = std::string(monthFiles[i]) + ".ico";
        group.images.resize(3);
        if (!TextImage(32, 32, monthLarge[i], &group.images[0])) return false;
        group.images[1] = BlankImage(32, 16);
        if (!TextImage(16, 16, TrayText(group.id), &group.images[2])) return false;
        groups->push_back(group);
    }

    for (int day = 1; day <= 31; ++day) {
        IconGroup group;
        group.id = 400 + day;
        char name[16];
        std::snprintf(name, sizeof name, "day%02d.ico", day);
        group.file = name;
        group.images.resize(2);
        const std::string digits = std::to_string(day);
        if (!TextImage(32, 32, digits, &group.images[0])) return false;
        if (!TextImage(16, 16, TrayText(group.id), &group.images[1])) return false;
        groups->push_back(group);
    }

    IconGroup blank;
    blank.id = 432;
    blank.file = "blank.ico";
    blank.images.push_back(BlankImage(32, 32));
    blank.images.push_back(BlankImage(16, 16));
    groups->push_back(blank);
    return true;
}

// The pictures of the date and spacer groups at every size the Linux program offers
// panels, for the contact sheet.
bool BuildPanelPictures(const std::vector<IconGroup> &groups, std::vector<IconGroup> *pictures) {
    for (const IconGroup &group : groups) {
        if (group.id == 111) continue;
        IconGroup sized;
        sized.id = group.id;
        for (int size : kDatePictureSizes) {
            Image image;
            if (!PanelPicture(group.id, size, &image)) return false;
            sized.images.push_back(image);
        }
        pictures->push_back(sized);
    }
    return true;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "drawicons: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// Prints a panel picture as rows of text.
int PrintPicture(int groupId, int size) {
    Image image;
    if (!PanelPicture(groupId, size, &image)) {
        std::fprintf(stderr, "drawicons: no %d px picture of group %d\n", size, groupId);
        return 1;
    }
    for (int y = 0; y < image.height; ++y) {
        std::string row;
        for (int x = 0; x < image.width; ++x) {
            const int i = y * image.width + x;
            row += image.transparent[i] ? ' ' : image.index[i] == kNavy ? '#' : image.index[i] == kWhite ? '.' : '?';
        }
        std::printf("%s\n", row.c_str());
    }
    return 0;
}

// Writes the application icon at one size as an RGBA PNG, transparent where the icon
// is.
int WriteAppIcon(int size, const std::string &path) {
    Image image;
    if (!DrawAppIcon(size, &image)) return 1;
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < image.index.size(); ++i) {
        const Rgb &c = kPalette[image.index[i]];
        const bool clear = image.transparent[i] != 0;
        rgba.insert(rgba.end(), {clear ? uint8_t(0) : c.r, clear ? uint8_t(0) : c.g,
                                 clear ? uint8_t(0) : c.b, clear ? uint8_t(0) : uint8_t(255)});
    }
    return WriteFile(path, EncodePng(size, size, 4, rgba)) ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "--app-icon") {
        return WriteAppIcon(std::atoi(argv[2]), argv[3]);
    }
    if (argc == 4 && std::string(argv[1]) == "--picture") {
        if (!LoadGlyphs()) return 1;
        return PrintPicture(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: drawicons ICO_DIR [SHEET.png] | --picture GROUP SIZE | --app-icon SIZE OUT.png\n");
        return 2;
    }
    if (!LoadGlyphs()) return 1;
    std::vector<IconGroup> groups;
    if (!BuildIcons(&groups)) return 1;
    const std::string dir = argv[1];
    for (const IconGroup &group : groups) {
        if (!WriteFile(dir + "/" + group.file, EncodeIco(group))) return 1;
    }
    if (argc == 3) {
        std::vector<IconGroup> pictures;
        if (!BuildPanelPictures(groups, &pictures)) return 1;
        const Sheet sheet = PaintSheet(groups, pictures);
        if (!WriteFile(argv[2], EncodePng(sheet.width, sheet.height, 3, sheet.rgb))) return 1;
    }
    return 0;
}
