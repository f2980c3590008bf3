#include "png_writer.h"

#include <zlib.h>

namespace {

void PutU32Be(std::vector<uint8_t> *out, uint32_t v) {
    out->push_back(v >> 24);
    out->push_back((v >> 16) & 0xFF);
    out->push_back((v >> 8) & 0xFF);
    out->push_back(v & 0xFF);
}

void PutChunk(std::vector<uint8_t> *png, const char *type, const std::vector<uint8_t> &data) {
    PutU32Be(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png->insert(png->end(), body.begin(), body.end());
    PutU32Be(png, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

}  // namespace

// A truecolour PNG: signature, IHDR, one IDAT with the zlib stream of the rows
// (each with filter type 0), IEND.
bool EncodePng(const Sheet &sheet, std::vector<uint8_t> *png) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png->assign(signature, signature + 8);
    std::vector<uint8_t> ihdr;
    PutU32Be(&ihdr, sheet.width);
    PutU32Be(&ihdr, sheet.height);
    ihdr.push_back(8);   // bit depth
    ihdr.push_back(2);   // colour type: RGB
    ihdr.push_back(0);   // compression
    ihdr.push_back(0);   // filter method
    ihdr.push_back(0);   // no interlace
    PutChunk(png, "IHDR", ihdr);
    std::vector<uint8_t> raw;
    raw.reserve((sheet.width * 3 + 1) * sheet.height);
    for (int y = 0; y < sheet.height; ++y) {
        raw.push_back(0);
        const uint8_t *row = &sheet.rgb[y * sheet.width * 3];
        raw.insert(raw.end(), row, row + sheet.width * 3);
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> idat(size);
    if (compress2(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
        return false;
    }
    idat.resize(size);
    PutChunk(png, "IDAT", idat);
    PutChunk(png, "IEND", {});
    return true;
}
