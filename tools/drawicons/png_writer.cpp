/*
 * Encodes 8-bit RGB or RGBA pixels as a PNG in memory, doing its own compression and checksums.
 * EncodePng puts a filter byte before each row, passes the rows to ZlibStream and wraps the parts
 * with PutChunk. ZlibStream finds repeats through hash chains and sends literals and matches
 * through FixedSymbol and Match to a BitWriter. That writer appends to the same vector as the zlib
 * header and trailer, so it must be flushed before the checksum follows.
 */
#include "png_writer.h"

#include <cstddef>

namespace {

// PNG fields and the zlib checksum are stored most significant byte first.
void PutU32Be(std::vector<uint8_t> *out, uint32_t v) {
    out->push_back(v >> 24);
    out->push_back((v >> 16) & 0xFF);
    out->push_back((v >> 8) & 0xFF);
    out->push_back(v & 0xFF);
}

uint32_t Crc32(const std::vector<uint8_t> &bytes) {
    static uint32_t table[256];
    // Entry 1 is nonzero once the table is filled, so it serves as the flag; entry 0 is zero
    // either way.
    if (table[1] == 0) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t Adler32(const std::vector<uint8_t> &bytes) {
    uint32_t a = 1, b = 0;
    for (uint8_t byte : bytes) {
        // Reducing at every step keeps both sums within 16 bits, so they do not overlap when
        // joined. Empty data gives 1.
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

// The bits of a deflate stream, least significant first; Huffman codes go in most
// significant bit first.
struct BitWriter {
    std::vector<uint8_t> *out;
    uint32_t pending = 0;
    int count = 0;

    // Fewer than 8 bits stay pending between calls, so even the longest field, 13 extra distance
    // bits, fits in 32. The value must have no bits above n, or they would corrupt the next field.
    void Bits(uint32_t value, int n) {
        pending |= value << count;
        count += n;
        while (count >= 8) {
            out->push_back(pending & 0xFF);
            pending >>= 8;
            count -= 8;
        }
    }
    void Code(uint32_t code, int n) {
        uint32_t reversed = 0;
        // Bits sends the lowest bit first, so the code is mirrored: 0000001 in 7 bits becomes
        // 1000000.
        for (int i = 0; i < n; ++i) reversed |= ((code >> i) & 1) << (n - 1 - i);
        Bits(reversed, n);
    }
    void Flush() {
        // The unused high bits of the last byte are zero.
        if (count > 0) out->push_back(pending & 0xFF);
        pending = 0;
        count = 0;
    }
};

// A literal or length symbol in the fixed Huffman code of deflate.
void FixedSymbol(BitWriter *bits, int symbol) {
    // Symbol 65 becomes 0x71 in 8 bits, 200 becomes 0x1C8 in 9, and 256 becomes 0 in 7.
    if (symbol < 144) bits->Code(0x30 + symbol, 8);
    else if (symbol < 256) bits->Code(0x190 + symbol - 144, 9);
    else if (symbol < 280) bits->Code(symbol - 256, 7);
    else bits->Code(0xC0 + symbol - 280, 8);
}

// Entry i belongs to symbol 257 + i and gives the shortest length it covers; the extra bits add
// the rest.
const int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                               33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void Match(BitWriter *bits, int length, int distance) {
    // Searching down from the top gives 258 its own symbol without extra bits. Length 20 stops at
    // base 19, entry 12: symbol 269 with 1 in two extra bits. Lengths below 3 would run off the
    // table.
    int l = 28;
    while (kLengthBase[l] > length) --l;
    FixedSymbol(bits, 257 + l);
    bits->Bits(length - kLengthBase[l], kLengthExtra[l]);
    int d = 29;
    while (kDistanceBase[d] > distance) --d;
    bits->Code(d, 5);
    bits->Bits(distance - kDistanceBase[d], kDistanceExtra[d]);
}

// A zlib stream of data: one deflate block of the fixed code, each position taking
// the longest earlier match within the window (chains of three-byte hashes), else a
// literal. Icons and the sheet are runs of few colours, which this packs well.
std::vector<uint8_t> ZlibStream(const std::vector<uint8_t> &data) {
    const int kWindow = 32768, kMaxLength = 258, kMaxChain = 128, kHashSize = 1 << 15;
    std::vector<uint8_t> out = {0x78, 0x01};
    BitWriter bits{&out};
    bits.Bits(1, 1);   // the last block
    bits.Bits(1, 2);   // fixed Huffman codes
    // head holds the latest position for each hash and previous links a position to the one before
    // it with the same hash; -1 ends a chain.
    std::vector<int> head(kHashSize, -1), previous(data.size(), -1);
    const size_t n = data.size();
    auto hash = [&](size_t at) {
        return ((data[at] << 10) ^ (data[at + 1] << 5) ^ data[at + 2]) & (kHashSize - 1);
    };
    auto insert = [&](size_t at) {
        // The last two positions have no three bytes to hash.
        if (at + 2 >= n) return;
        const int h = hash(at);
        previous[at] = head[h];
        head[h] = static_cast<int>(at);
    };
    size_t at = 0;
    while (at < n) {
        int bestLength = 0, bestDistance = 0;
        if (at + 2 < n) {
            int candidate = head[hash(at)];
            for (int chain = 0; candidate >= 0 && chain < kMaxChain; ++chain) {
                const int distance = static_cast<int>(at) - candidate;
                // Candidates further down the chain are only older, so the search can stop here.
                if (distance > kWindow) break;
                int length = 0;
                // A match may run into the bytes it is producing: 300 equal bytes become one
                // literal, then lengths 258 and 41 at distance 1.
                while (length < kMaxLength && at + length < n &&
                       data[candidate + length] == data[at + length])
                    ++length;
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = distance;
                    if (length == kMaxLength) break;
                }
                candidate = previous[candidate];
            }
        }
        // Different bytes can share a hash, so a candidate may match fewer than three bytes, which
        // deflate cannot express.
        if (bestLength >= 3) {
            Match(&bits, bestLength, bestDistance);
            // Positions inside the match are entered too, so later data can match from the middle
            // of it.
            for (int i = 0; i < bestLength; ++i) insert(at + i);
            at += bestLength;
        } else {
            FixedSymbol(&bits, data[at]);
            insert(at);
            ++at;
        }
    }
    FixedSymbol(&bits, 256);   // end of block
    bits.Flush();
    PutU32Be(&out, Adler32(data));
    return out;
}

void PutChunk(std::vector<uint8_t> *png, const char *type, const std::vector<uint8_t> &data) {
    PutU32Be(png, static_cast<uint32_t>(data.size()));
    // The CRC covers type and data, but the length counts the data alone.
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png->insert(png->end(), body.begin(), body.end());
    PutU32Be(png, Crc32(body));
}

}  // namespace

// Signature, IHDR, one IDAT with the zlib stream of the rows (each with filter type
// 0), IEND.
std::vector<uint8_t> EncodePng(int width, int height, int channels,
                               const std::vector<uint8_t> &pixels) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> png(signature, signature + 8);
    std::vector<uint8_t> ihdr;
    PutU32Be(&ihdr, width);
    PutU32Be(&ihdr, height);
    ihdr.push_back(8);                         // bit depth
    ihdr.push_back(channels == 4 ? 6 : 2);     // colour type: RGBA or RGB
    ihdr.push_back(0);                         // compression
    ihdr.push_back(0);                         // filter method
    ihdr.push_back(0);                         // no interlace
    PutChunk(&png, "IHDR", ihdr);
    const size_t stride = static_cast<size_t>(width) * channels;
    std::vector<uint8_t> raw;
    raw.reserve((stride + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        // The pixels must hold width * height * channels bytes, with no padding between rows.
        const uint8_t *row = &pixels[y * stride];
        raw.insert(raw.end(), row, row + stride);
    }
    PutChunk(&png, "IDAT", ZlibStream(raw));
    PutChunk(&png, "IEND", {});
    return png;
}
