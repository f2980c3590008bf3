#include "ico_writer.h"

namespace {

// An .ico file is an ICONDIR (reserved 0, type 1, count), one 16-byte ICONDIRENTRY
// per image, then the images: each a BITMAPINFOHEADER whose height is twice the
// image's (XOR bitmap plus AND mask), the 16 RGBQUAD palette entries, the 4-bit XOR
// rows and the 1-bit AND rows, both bottom row first, each row padded to a multiple
// of 32 bits.

void PutU16(std::vector<uint8_t> *out, uint32_t value) {
    out->push_back(value & 0xFF);
    out->push_back((value >> 8) & 0xFF);
}

void PutU32(std::vector<uint8_t> *out, uint32_t value) {
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

int XorStride(int width) { return ((width * 4 + 31) / 32) * 4; }
int AndStride(int width) { return ((width + 31) / 32) * 4; }

std::vector<uint8_t> EncodeDib(const Image &image) {
    const int xorSize = XorStride(image.width) * image.height;
    const int andSize = AndStride(image.width) * image.height;
    std::vector<uint8_t> dib;
    PutU32(&dib, 40);                        // biSize
    PutU32(&dib, image.width);               // biWidth
    PutU32(&dib, image.height * 2);          // biHeight: XOR and AND together
    PutU16(&dib, 1);                         // biPlanes
    PutU16(&dib, 4);                         // biBitCount
    PutU32(&dib, 0);                         // biCompression: BI_RGB
    PutU32(&dib, xorSize + andSize);         // biSizeImage
    PutU32(&dib, 0);                         // biXPelsPerMeter
    PutU32(&dib, 0);                         // biYPelsPerMeter
    PutU32(&dib, 0);                         // biClrUsed: all 16
    PutU32(&dib, 0);                         // biClrImportant
    for (const Rgb &c : kPalette) {
        dib.push_back(c.b);
        dib.push_back(c.g);
        dib.push_back(c.r);
        dib.push_back(0);
    }
    for (int y = image.height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(XorStride(image.width), 0);
        for (int x = 0; x < image.width; ++x) {
            const uint8_t idx = image.index[y * image.width + x];
            row[x / 2] |= (x % 2 == 0) ? (idx << 4) : idx;
        }
        dib.insert(dib.end(), row.begin(), row.end());
    }
    for (int y = image.height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(AndStride(image.width), 0);
        for (int x = 0; x < image.width; ++x) {
            if (image.transparent[y * image.width + x]) row[x / 8] |= 0x80 >> (x % 8);
        }
        dib.insert(dib.end(), row.begin(), row.end());
    }
    return dib;
}

}  // namespace

std::vector<uint8_t> EncodeIco(const IconGroup &group) {
    std::vector<std::vector<uint8_t>> dibs;
    for (const Image &image : group.images) dibs.push_back(EncodeDib(image));
    std::vector<uint8_t> ico;
    PutU16(&ico, 0);
    PutU16(&ico, 1);
    PutU16(&ico, static_cast<uint32_t>(dibs.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(dibs.size());
    for (size_t i = 0; i < dibs.size(); ++i) {
        const Image &image = group.images[i];
        ico.push_back(static_cast<uint8_t>(image.width));
        ico.push_back(static_cast<uint8_t>(image.height));
        ico.push_back(16);                   // bColorCount
        ico.push_back(0);                    // bReserved
        PutU16(&ico, 1);                     // wPlanes
        PutU16(&ico, 4);                     // wBitCount
        PutU32(&ico, static_cast<uint32_t>(dibs[i].size()));
        PutU32(&ico, offset);
        offset += static_cast<uint32_t>(dibs[i].size());
    }
    for (const std::vector<uint8_t> &dib : dibs) ico.insert(ico.end(), dib.begin(), dib.end());
    return ico;
}
