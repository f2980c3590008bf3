// linuxpics: draws the date and spacer pictures that the native Linux program offers
// panels beside the Windows resources' 16x16 images, and writes them as the tables of
// src/linux/resource_data.h, two colours and one bit a pixel.
//
//   linuxpics OUTPUT.cpp
//
// The pictures come from the icon tool's glyphs (tools/drawicons), so the two
// programs' artwork lives in one place. Only sizes with glyphs of their own are
// stored: the 16x16 ones come from the icon files (tools/linuxres), and a size that
// is twice another the program makes from that one, doubled pixel for pixel. A
// picture that cannot be drawn is left out with a warning, and the program leaves
// that size out of the item's set; a picture of more than two colours stops the
// build.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "glyphs.h"
#include "icon_image.h"
#include "resource.h"
#include "tray_pictures.h"

namespace {

void Fail(const std::string &message) {
    std::fprintf(stderr, "linuxpics: %s\n", message.c_str());
    std::exit(1);
}

bool IsListed(int size) {
    for (int listed : kDatePictureSizes) {
        if (listed == size) return true;
    }
    return false;
}

// The colour of a pixel as ARGB; 0 for a transparent one.
uint32_t Argb(const Image &image, int pixel) {
    if (image.transparent[pixel]) return 0;
    const Rgb c = kPalette[image.index[pixel]];
    return 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

struct Picture {
    int groupId, size;
    uint32_t ink, ground;
    size_t firstByte;
};

// Adds the image's bits (1 = ink), row after row, high bit first, to bits; the ground
// is the colour of the top-left pixel, the ink the other colour.
Picture TwoColours(int groupId, const Image &image, std::vector<uint8_t> *bits) {
    Picture picture{groupId, image.width, 0, Argb(image, 0), bits->size()};
    picture.ink = picture.ground;
    const int pixels = image.width * image.height;
    bits->resize(bits->size() + (pixels + 7) / 8, 0);
    for (int pixel = 0; pixel < pixels; ++pixel) {
        const uint32_t colour = Argb(image, pixel);
        if (colour == picture.ground) continue;
        if (picture.ink != picture.ground && colour != picture.ink) {
            Fail("group " + std::to_string(groupId) + " at " + std::to_string(image.width) +
                 " px has more than two colours");
        }
        picture.ink = colour;
        (*bits)[picture.firstByte + pixel / 8] |= uint8_t(0x80 >> (pixel % 8));
    }
    return picture;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) Fail("usage: linuxpics OUTPUT.cpp");
    if (!LoadGlyphs()) return 1;
    std::vector<int> groups;
    for (int id = IDI_WEEKDAY_BASE; id <= IDI_BLANK; ++id) {
        if (id == IDI_BLANK || !TrayText(id).empty()) groups.push_back(id);
    }
    std::vector<Picture> pictures;
    std::vector<uint8_t> bits;
    for (int size : kDatePictureSizes) {
        if (size == 16 || (size % 2 == 0 && IsListed(size / 2))) continue;
        for (int id : groups) {
            Image image;
            if (!PanelPicture(id, size, &image)) {
                std::fprintf(stderr, "linuxpics: warning: group %d has no %d px picture\n", id, size);
                continue;
            }
            pictures.push_back(TwoColours(id, image, &bits));
        }
    }

    std::ostringstream out;
    char text[64];
    out << "// Made by tools/linuxpics from the icon tool's glyphs. Do not edit.\n"
        << "#include \"resource_data.h\"\n\n"
        << "const int g_pixmapSizes[] = {";
    for (int size : kDatePictureSizes) out << " " << size << ",";
    out << " };\nconst int g_pixmapSizeCount = " << kDatePictureSizeCount << ";\n\n"
        << "const TwoColourPicture g_pictures[] = {\n";
    for (const Picture &p : pictures) {
        std::snprintf(text, sizeof text, "    { %d, %d, 0x%08X, 0x%08X, %zu },\n", p.groupId, p.size,
                      p.ink, p.ground, p.firstByte);
        out << text;
    }
    out << "};\nconst int g_pictureCount = " << pictures.size() << ";\n\n"
        << "const uint8_t g_pictureBits[] = {";
    for (size_t i = 0; i < bits.size(); ++i) {
        std::snprintf(text, sizeof text, "%s0x%02X,", i % 16 == 0 ? "\n    " : " ", bits[i]);
        out << text;
    }
    out << "\n};\n";

    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    if (!file) Fail(std::string("cannot write ") + argv[1]);
    return 0;
}
