// Written from the public descriptions of the formats; see res_reader.h.
#include "res_reader.h"

#include <algorithm>
#include <cstdio>

namespace {

// Little-endian reads with a bounds check: a read past the end sets `ok` to false
// and yields 0, so a parser can read a whole record and check once.
struct Cursor {
    // Borrowed, not copied: the vector must outlive the cursor and keep its size.
    const std::vector<uint8_t> *data;
    size_t pos;
    // First position that may not be read. ParseVersionNode lowers it to keep a node's reads
    // inside that node.
    size_t end;
    // Sticky: no read sets it back to true, and once it is false Has refuses everything, so later
    // reads neither move pos nor touch the data.
    bool ok;
};

// The end is clamped to the data, and a start beyond the data gives a cursor that has already
// failed. A start exactly at the end is valid, but the first read from it fails.
Cursor MakeCursor(const std::vector<uint8_t> &data, size_t pos = 0, size_t end = SIZE_MAX) {
    return Cursor{&data, pos, std::min(end, data.size()), pos <= data.size()};
}

// pos is compared with end before the subtraction, because Align4 can leave pos past end and the
// unsigned difference would then wrap to a huge number.
bool Has(const Cursor &c, size_t n) { return c.ok && c.pos <= c.end && c.end - c.pos >= n; }

uint8_t U8(Cursor *c) {
    if (!Has(*c, 1)) { c->ok = false; return 0; }
    return (*c->data)[c->pos++];
}

uint16_t U16(Cursor *c) {
    if (!Has(*c, 2)) { c->ok = false; return 0; }
    const uint8_t *p = c->data->data() + c->pos;
    c->pos += 2;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Two separate statements fix the order, low half first. With just two bytes left the low half is
// still returned, so ok, not the value, tells whether the read worked.
uint32_t U32(Cursor *c) {
    const uint32_t lo = U16(c);
    const uint32_t hi = U16(c);
    return lo | (hi << 16);
}

// Rounds the distance from base up to a multiple of 4: position 70 becomes 72, and 72 stays. With
// the default base the alignment counts from the start of the buffer, so the buffer must begin
// where the format's own alignment begins.
void Align4(Cursor *c, size_t base = 0) {
    const size_t rel = c->pos - base;
    c->pos = base + ((rel + 3) & ~size_t(3));
    if (c->pos > c->end) c->ok = false;
}

std::u16string Utf16Z(Cursor *c) {
    std::u16string s;
    for (;;) {
        const uint16_t ch = U16(c);
        // The terminator is consumed but not stored. A string without one ends when the data runs
        // out, with ok false.
        if (!c->ok || ch == 0) break;
        s.push_back(static_cast<char16_t>(ch));
    }
    return s;
}

// The type or name field of a .RES header: 0xFFFF and an ordinal, or a string.
// Returns false (and leaves `ordinal` 0) for a string.
bool ResId(Cursor *c, uint32_t *ordinal) {
    const uint16_t first = U16(c);
    if (first == 0xFFFF) {
        *ordinal = U16(c);
        return true;
    }
    *ordinal = 0;
    // The first unit already belongs to the string, so the rest is skipped up to its NUL; a zero
    // first unit was the whole, empty string.
    if (first != 0) Utf16Z(c);
    return false;
}

// The first unit selects the form: 0 for nothing, 0xFFFF for an ordinal in the next unit, anything
// else for the first character of a string. A failed read also looks like 0, so callers must check
// the cursor afterwards.
SzOrOrd ReadSzOrOrd(Cursor *c) {
    SzOrOrd v;
    const uint16_t first = U16(c);
    if (first == 0x0000) return v;
    if (first == 0xFFFF) {
        v.kind = SzOrOrd::kOrdinal;
        v.ordinal = U16(c);
        return v;
    }
    v.kind = SzOrOrd::kString;
    // The first character was consumed by the test above and has to be put back in front of the
    // rest.
    std::u16string s(1, static_cast<char16_t>(first));
    s += Utf16Z(c);
    v.text = NarrowUtf16(s);
    return v;
}

// Clears ok on failure but does not set it on success, so a run of reads can share one flag and be
// checked once at the end.
uint32_t U32At(const std::vector<uint8_t> &d, size_t pos, bool *ok) {
    Cursor c = MakeCursor(d, pos);
    const uint32_t v = U32(&c);
    if (!c.ok) *ok = false;
    return v;
}

uint16_t U16At(const std::vector<uint8_t> &d, size_t pos, bool *ok) {
    Cursor c = MakeCursor(d, pos);
    const uint16_t v = U16(&c);
    if (!c.ok) *ok = false;
    return v;
}

}  // namespace

// One output byte per UTF-16 unit, so the length is kept. Codes below 256 pass through, others
// become '?', and a surrogate pair becomes two of them.
std::string NarrowUtf16(const std::u16string &text) {
    std::string out;
    for (char16_t ch : text) out.push_back(ch < 256 ? static_cast<char>(ch) : '?');
    return out;
}

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error, and ferror can tell them apart
    // just as long as the file is open.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// A .RES file is a sequence of entries, each DWORD-aligned: DataSize, HeaderSize,
// TYPE and NAME (ordinal or string), padding to a DWORD, DataVersion, MemoryFlags,
// LanguageId, Version, Characteristics, then DataSize bytes of data.
bool ReadResFile(const std::string &path, std::vector<ResEntry> *out) {
    std::vector<uint8_t> file;
    if (!ReadWholeFile(path, &file)) return false;
    // Cleared once the file has been read. If a later entry is damaged, the entries before it stay
    // in the list, so the result counts only when true is returned.
    out->clear();
    size_t pos = 0;
    bool first = true;
    while (pos < file.size()) {
        Cursor c = MakeCursor(file, pos);
        const uint32_t dataSize = U32(&c);
        const uint32_t headerSize = U32(&c);
        // The smallest header, with two ordinals, is 8 + 4 + 4 + 16 = 32 bytes. headerSize is
        // checked against the remaining bytes before it is subtracted, which keeps the last
        // difference from wrapping. A file cut at 40 fails here: after a first entry of 32 bytes,
        // 8 remain, too few for another header.
        if (!c.ok || headerSize < 32 || headerSize > file.size() - pos ||
            dataSize > file.size() - pos - headerSize) {
            return false;
        }
        uint32_t type = 0, name = 0;
        const bool typeIsOrdinal = ResId(&c, &type);
        const bool nameIsOrdinal = ResId(&c, &name);
        // Counting from the start of the file gives the same padding as counting from the entry,
        // because pos is a multiple of 4 on each pass.
        Align4(&c);
        U32(&c);                               // DataVersion
        U16(&c);                               // MemoryFlags
        const uint16_t language = U16(&c);
        U32(&c);                               // Version
        U32(&c);                               // Characteristics
        // The fields must fit in the declared header. A longer header is accepted, since the data
        // is located by headerSize and not by where the reads stopped.
        if (!c.ok || c.pos > pos + headerSize) return false;
        const size_t dataPos = pos + headerSize;
        // A 32-bit .RES file opens with an empty entry of type 0 and name 0 that marks the format;
        // it is not a resource and is left out.
        const bool emptyMarker = first && dataSize == 0 && type == 0 && name == 0;
        // ResEntry identifies resources by number, so entries with a string for type or name are
        // stepped over, not refused.
        if (!emptyMarker && typeIsOrdinal && nameIsOrdinal) {
            ResEntry e{type, name, language,
                       std::vector<uint8_t>(file.begin() + dataPos,
                                            file.begin() + dataPos + dataSize)};
            out->push_back(std::move(e));
        }
        first = false;
        // Data at 64 with 5 bytes ends at 69, so the next entry starts at 72. The last entry may
        // lack its padding: pos then passes the file size and the loop ends.
        pos = (dataPos + dataSize + 3) & ~size_t(3);
    }
    return true;
}

// PE: the DOS header's e_lfanew (offset 0x3C) points at "PE\0\0", the COFF header and
// the optional header, whose data directory 2 gives the resource section's RVA. The
// resource tree has three levels (type, name, language) of IMAGE_RESOURCE_DIRECTORY
// with their entries; the leaves are IMAGE_RESOURCE_DATA_ENTRY records whose data RVA
// is mapped to a file offset through the section table.
bool ReadPeResources(const std::string &exePath, std::vector<ResEntry> *out) {
    std::vector<uint8_t> f;
    if (!ReadWholeFile(exePath, &f)) return false;
    out->clear();
    bool ok = true;
    // 0x40 bytes cover both the MZ mark and the four bytes of e_lfanew at 0x3C.
    if (f.size() < 0x40 || f[0] != 'M' || f[1] != 'Z') return false;
    const uint32_t peOff = U32At(f, 0x3C, &ok);
    if (!ok || U32At(f, peOff, &ok) != 0x00004550 || !ok) return false;
    const size_t coff = peOff + 4;
    const uint16_t sectionCount = U16At(f, coff + 2, &ok);
    const uint16_t optSize = U16At(f, coff + 16, &ok);
    const size_t opt = coff + 20;
    const uint16_t magic = U16At(f, opt, &ok);
    size_t dirs;
    // 0x10B is PE32 and 0x20B is PE32+, whose wider fields push the data directories from offset
    // 96 to 112. In both, the directory count is the DWORD just before them.
    if (magic == 0x10B) {
        dirs = opt + 96;
    } else if (magic == 0x20B) {
        dirs = opt + 112;
    } else {
        return false;
    }
    const uint32_t dirCount = U32At(f, dirs - 4, &ok);
    // Directory 2 exists only if the count is at least 3.
    if (!ok || dirCount < 3) return false;
    const uint32_t rsrcRva = U32At(f, dirs + 2 * 8, &ok);
    if (!ok) return false;
    if (rsrcRva == 0) return true;   // no resources at all

    struct Section { uint32_t va, vsize, raw, rawSize; };
    std::vector<Section> sections;
    // The section table follows the optional header, whose size is taken from the COFF header
    // because it varies with the number of directories. Each section header has 40 bytes.
    const size_t table = opt + optSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const size_t s = table + 40 * size_t(i);
        sections.push_back({U32At(f, s + 12, &ok), U32At(f, s + 8, &ok), U32At(f, s + 20, &ok),
                            U32At(f, s + 16, &ok)});
    }
    if (!ok) return false;
    // Turns an address in the loaded image into a file position. With va 0x3000 and raw 0x800,
    // address 0x3010 becomes 0x810.
    auto rvaToOffset = [&](uint32_t rva, size_t *offset) {
        for (const Section &s : sections) {
            // Either size can be the larger: file padding enlarges rawSize, zero-filled memory
            // enlarges vsize.
            const uint32_t span = std::max(s.vsize, s.rawSize);
            if (rva >= s.va && rva - s.va < span) {
                // The address is inside the section but past its stored bytes, so the file has
                // nothing to read for it.
                if (rva - s.va >= s.rawSize) return false;
                *offset = size_t(s.raw) + (rva - s.va);
                return *offset <= f.size();
            }
        }
        return false;
    };
    size_t base;
    if (!rvaToOffset(rsrcRva, &base)) return false;

    // Entries of one directory: (id, offset of the target relative to `base`,
    // whether the target is a subdirectory). Named entries are skipped.
    struct DirEntry { uint32_t id; uint32_t target; bool isDir; };
    // A directory has a 16-byte header with its two counts at 12 and 14, followed by 8-byte
    // entries. The ok test in the loop stops a count that runs past the end of the file.
    auto readDir = [&](uint32_t rel, std::vector<DirEntry> *entries) {
        const size_t d = base + rel;
        const uint16_t named = U16At(f, d + 12, &ok);
        const uint16_t ids = U16At(f, d + 14, &ok);
        entries->clear();
        for (uint32_t i = 0; ok && i < uint32_t(named) + ids; ++i) {
            const uint32_t nameField = U32At(f, d + 16 + 8 * i, &ok);
            const uint32_t dataField = U32At(f, d + 16 + 8 * i + 4, &ok);
            // The top bit says that the field points to a name string and is not a number.
            if (nameField & 0x80000000u) continue;
            // The top bit of the second field tells a subdirectory from a leaf; the other 31 bits
            // are the offset.
            entries->push_back({nameField & 0xFFFF, dataField & 0x7FFFFFFFu,
                                (dataField & 0x80000000u) != 0});
        }
        return ok;
    };
    // One vector per level: readDir clears the vector it fills, so sharing one would destroy the
    // list an outer loop is still walking.
    std::vector<DirEntry> types, names, langs;
    if (!readDir(0, &types)) return false;
    for (const DirEntry &t : types) {
        // The depth is fixed at three, so a directory entry that points back up the tree cannot
        // cause endless descent.
        if (!t.isDir || !readDir(t.target, &names)) return false;
        for (const DirEntry &n : names) {
            if (!n.isDir || !readDir(n.target, &langs)) return false;
            for (const DirEntry &l : langs) {
                if (l.isDir) return false;
                const size_t leaf = base + l.target;
                // Tree offsets count from base, but this field is an address in the image and must
                // go through rvaToOffset.
                const uint32_t dataRva = U32At(f, leaf, &ok);
                const uint32_t size = U32At(f, leaf + 4, &ok);
                size_t dataOff;
                // rvaToOffset succeeds just for offsets within the file, so the subtraction cannot
                // wrap.
                if (!ok || !rvaToOffset(dataRva, &dataOff) || size > f.size() - dataOff) {
                    return false;
                }
                out->push_back(ResEntry{t.id, n.id, static_cast<uint16_t>(l.id),
                                        std::vector<uint8_t>(f.begin() + dataOff,
                                                             f.begin() + dataOff + size)});
            }
        }
    }
    return true;
}

// Returns the first match in list order, whatever its language. The pointer goes into the given
// vector and is invalid once that vector is changed or destroyed.
const ResEntry *FindResEntry(const std::vector<ResEntry> &all, uint32_t type, uint32_t name) {
    for (const ResEntry &e : all) {
        if (e.type == type && e.name == name) return &e;
    }
    return nullptr;
}

// A string-table block (RT_STRING, name = id / 16 + 1) holds 16 strings, each a
// WORD length in UTF-16 units followed by that many units; an absent string has
// length 0.
namespace {
bool BlockStrings(const ResEntry &block, std::vector<std::u16string> *strings) {
    Cursor c = MakeCursor(block.data);
    // Sixteen slots exist from the start, so callers can index by id % 16 even where a string is
    // absent.
    strings->assign(16, std::u16string());
    for (int i = 0; i < 16; ++i) {
        const uint16_t len = U16(&c);
        for (uint16_t k = 0; k < len; ++k) (*strings)[i].push_back(static_cast<char16_t>(U16(&c)));
        if (!c.ok) return false;
    }
    return true;
}
}  // namespace

bool LoadResString(const std::vector<ResEntry> &all, uint32_t id, std::string *out) {
    // Id 60010 is in block 60010 / 16 + 1 = 3751, slot 60010 % 16 = 10.
    const ResEntry *block = FindResEntry(all, kRtString, id / 16 + 1);
    std::vector<std::u16string> strings;
    // An absent string and an empty one are both stored as length 0 and both give false. A damaged
    // block fails as a whole, even if the wanted string precedes the damage.
    if (!block || !BlockStrings(*block, &strings) || strings[id % 16].empty()) return false;
    *out = NarrowUtf16(strings[id % 16]);
    return true;
}

std::vector<ResString> ListResStrings(const std::vector<ResEntry> &all) {
    std::vector<ResString> list;
    for (const ResEntry &e : all) {
        std::vector<std::u16string> strings;
        // Block names start at 1; a name of 0 would wrap in the subtraction below. A damaged block
        // is left out without an error.
        if (e.type != kRtString || e.name == 0 || !BlockStrings(e, &strings)) continue;
        for (uint32_t i = 0; i < 16; ++i) {
            // The reverse of LoadResString: (3751 - 1) * 16 + 10 = 60010.
            if (!strings[i].empty()) list.push_back({(e.name - 1) * 16 + i, NarrowUtf16(strings[i])});
        }
    }
    // Blocks come in list order, so sorting gives callers ascending identifiers. Repeated
    // identifiers are kept.
    std::sort(list.begin(), list.end(),
              [](const ResString &a, const ResString &b) { return a.id < b.id; });
    return list;
}

// DLGTEMPLATEEX: dlgVer, signature (0xFFFF), helpID, exStyle, style, cDlgItems, x, y,
// cx, cy, menu, windowClass, title, and with DS_SETFONT or DS_SHELLFONT pointsize,
// weight, italic, charset and typeface. Each DLGITEMTEMPLATEEX starts on a DWORD:
// helpID, exStyle, style, x, y, cx, cy, id (DWORD), windowClass, title, extraCount and
// that many bytes.
bool ParseDialogEx(const std::vector<uint8_t> &data, DialogTemplateEx *out) {
    Cursor c = MakeCursor(data);
    // Filled locally and copied out at the end, so a refused dialog leaves the caller's object as
    // it was.
    DialogTemplateEx d;
    d.dlgVer = U16(&c);
    d.signature = U16(&c);
    // The signature separates the extended template from the older DLGTEMPLATE, which has a
    // different layout.
    if (!c.ok || d.signature != 0xFFFF) return false;
    d.helpId = U32(&c);
    d.exStyle = U32(&c);
    d.style = U32(&c);
    d.itemCount = U16(&c);
    // Coordinates are signed: 0xFFFF means -1, not 65535.
    d.x = static_cast<int16_t>(U16(&c));
    d.y = static_cast<int16_t>(U16(&c));
    d.cx = static_cast<int16_t>(U16(&c));
    d.cy = static_cast<int16_t>(U16(&c));
    d.menu = ReadSzOrOrd(&c);
    d.windowClass = ReadSzOrOrd(&c);
    d.title = NarrowUtf16(Utf16Z(&c));
    // DS_SETFONT (0x40); DS_SHELLFONT includes it.
    d.hasFont = (d.style & 0x40) != 0;
    if (d.hasFont) {
        d.pointSize = U16(&c);
        d.weight = U16(&c);
        d.italic = U8(&c);
        d.charset = U8(&c);
        d.typeface = NarrowUtf16(Utf16Z(&c));
    }
    // Testing ok here stops a large item count as soon as the data runs out.
    for (uint16_t i = 0; c.ok && i < d.itemCount; ++i) {
        // The strings and extra bytes before an item have varying lengths, so the padding is
        // worked out anew for each item.
        Align4(&c);
        DialogItemEx item;
        item.helpId = U32(&c);
        item.exStyle = U32(&c);
        item.style = U32(&c);
        item.x = static_cast<int16_t>(U16(&c));
        item.y = static_cast<int16_t>(U16(&c));
        item.cx = static_cast<int16_t>(U16(&c));
        item.cy = static_cast<int16_t>(U16(&c));
        item.id = U32(&c);
        item.windowClass = ReadSzOrOrd(&c);
        item.title = ReadSzOrOrd(&c);
        const uint16_t extra = U16(&c);
        // These bytes must be consumed even by a caller with no use for them, because the next
        // item starts after them.
        for (uint16_t k = 0; k < extra; ++k) item.extra.push_back(U8(&c));
        d.items.push_back(item);
    }
    if (!c.ok) return false;
    *out = d;
    return true;
}

// GRPICONDIR: idReserved, idType, idCount, then 14-byte GRPICONDIRENTRY records:
// bWidth, bHeight, bColorCount, bReserved, wPlanes, wBitCount, dwBytesInRes, nId.
bool ParseGroupIcon(const std::vector<uint8_t> &data, IconDir *out) {
    Cursor c = MakeCursor(data);
    IconDir dir;
    dir.reserved = U16(&c);
    dir.type = U16(&c);
    const uint16_t count = U16(&c);
    for (uint16_t i = 0; c.ok && i < count; ++i) {
        IconDirEntry e;
        // Width and height are kept as stored, where 0 stands for 256; LoadGroupIconImage does the
        // conversion.
        e.width = U8(&c);
        e.height = U8(&c);
        e.colorCount = U8(&c);
        e.reserved = U8(&c);
        e.planes = U16(&c);
        e.bitCount = U16(&c);
        e.bytesInRes = U32(&c);
        e.id = U16(&c);
        dir.entries.push_back(e);
    }
    // The size must match exactly: two entries need 6 + 2 * 14 = 34 bytes, and 33 or 35 are
    // refused.
    if (!c.ok || c.pos != data.size()) return false;
    *out = dir;
    return true;
}

// An .ico file: ICONDIR (idReserved, idType, idCount), 16-byte ICONDIRENTRY records
// (as in a group, but a DWORD dwImageOffset in place of nId), then the images.
bool ParseIcoFile(const std::vector<uint8_t> &file, IconDir *dir,
                  std::vector<std::vector<uint8_t>> *images) {
    Cursor c = MakeCursor(file);
    IconDir d;
    d.reserved = U16(&c);
    d.type = U16(&c);
    const uint16_t count = U16(&c);
    // Images are collected directly in the caller's vector, so after a failure it may hold some of
    // them while dir is unchanged.
    images->clear();
    for (uint16_t i = 0; c.ok && i < count; ++i) {
        IconDirEntry e;
        e.width = U8(&c);
        e.height = U8(&c);
        e.colorCount = U8(&c);
        e.reserved = U8(&c);
        e.planes = U16(&c);
        e.bitCount = U16(&c);
        e.bytesInRes = U32(&c);
        e.offset = U32(&c);
        // The offset is tested first so that the subtraction cannot wrap. Testing the size against
        // what remains also avoids adding two 32-bit values that might overflow.
        if (e.offset > file.size() || e.bytesInRes > file.size() - e.offset) return false;
        // Image i belongs to entry i, since both lists grow together in this loop.
        images->emplace_back(file.begin() + e.offset, file.begin() + e.offset + e.bytesInRes);
        d.entries.push_back(e);
    }
    if (!c.ok) return false;
    *dir = d;
    return true;
}

// An icon image: BITMAPINFOHEADER (biHeight counts the XOR bitmap and the AND mask),
// the colour table (biClrUsed entries, or 2^bitCount when 0), the XOR bitmap and the
// 1-bit AND mask, both bottom row first with rows padded to 32 bits.
bool DecodeIconImage(const std::vector<uint8_t> &dib, IconImage *out) {
    Cursor c = MakeCursor(dib);
    IconImage im;
    im.headerSize = U32(&c);
    im.headerWidth = static_cast<int32_t>(U32(&c));
    im.headerHeight = static_cast<int32_t>(U32(&c));
    im.planes = U16(&c);
    im.bitCount = U16(&c);
    im.compression = U32(&c);
    im.sizeImage = U32(&c);
    im.xPelsPerMeter = static_cast<int32_t>(U32(&c));
    im.yPelsPerMeter = static_cast<int32_t>(U32(&c));
    im.clrUsed = U32(&c);
    im.clrImportant = U32(&c);
    // Accepts uncompressed bitmaps with at least the 40-byte header read above.
    if (!c.ok || im.headerSize < 40 || im.compression != 0) return false;
    if (im.bitCount != 1 && im.bitCount != 4 && im.bitCount != 8) return false;
    // The stored height covers both bitmaps, so a 16 by 16 icon has 32 here and an odd value
    // cannot be halved. The upper limits keep the size calculations below small.
    if (im.headerWidth <= 0 || im.headerWidth > 256 || im.headerHeight <= 0 ||
        im.headerHeight % 2 != 0 || im.headerHeight > 512) {
        return false;
    }
    // Moves past any header bytes beyond the 40 that were read. If this lands outside the data,
    // the palette reads fail and the Has test below refuses the image.
    c.pos = im.headerSize;
    // With 4 bits per pixel and clrUsed 0 the table has 16 entries; a larger clrUsed than that is
    // refused.
    const uint32_t colours = im.clrUsed ? im.clrUsed : (1u << im.bitCount);
    if (colours > (1u << im.bitCount)) return false;
    for (uint32_t i = 0; i < colours; ++i) {
        PaletteEntry p;
        p.blue = U8(&c);
        p.green = U8(&c);
        p.red = U8(&c);
        p.reserved = U8(&c);
        im.palette.push_back(p);
    }
    im.width = im.headerWidth;
    im.height = im.headerHeight / 2;
    // Rows are rounded up to whole 32-bit units. At 16 pixels and 4 bits, 64 bits take 8 bytes;
    // the mask row needs 16 bits but still takes 4 bytes.
    const size_t xorStride = ((size_t(im.width) * im.bitCount + 31) / 32) * 4;
    const size_t andStride = ((size_t(im.width) + 31) / 32) * 4;
    im.xorBytes = xorStride * im.height;
    im.andBytes = andStride * im.height;
    // This one test covers both bitmaps and any earlier failed palette read, and the raw pointers
    // below rely on it.
    if (!Has(c, im.xorBytes + im.andBytes)) return false;
    const uint8_t *xorBits = dib.data() + c.pos;
    const uint8_t *andBits = xorBits + im.xorBytes;
    im.index.assign(size_t(im.width) * im.height, 0);
    im.andMask.assign(size_t(im.width) * im.height, 0);
    for (int y = 0; y < im.height; ++y) {
        // Rows are flipped here: y = 0, the top row of the result, comes from the last stored row.
        const uint8_t *xr = xorBits + xorStride * (im.height - 1 - y);
        const uint8_t *ar = andBits + andStride * (im.height - 1 - y);
        for (int x = 0; x < im.width; ++x) {
            uint8_t v;
            const size_t bit = size_t(x) * im.bitCount;
            if (im.bitCount == 8) {
                v = xr[x];
            } else if (im.bitCount == 4) {
                // The high half of the byte is the left pixel: 0xA3 gives 10, then 3.
                v = (x % 2 == 0) ? (xr[x / 2] >> 4) : (xr[x / 2] & 0x0F);
            } else {
                // The leftmost pixel is the highest bit, so x = 0 shifts by 7 and x = 7 by 0.
                v = (xr[bit / 8] >> (7 - bit % 8)) & 1;
            }
            im.index[size_t(y) * im.width + x] = v;
            im.andMask[size_t(y) * im.width + x] = (ar[x / 8] >> (7 - x % 8)) & 1;
        }
    }
    // pos still stands at the start of the XOR bitmap, so both sizes are subtracted. Surplus bytes
    // are counted for the caller, not refused.
    im.trailingBytes = dib.size() - c.pos - im.xorBytes - im.andBytes;
    *out = im;
    return true;
}

std::vector<uint8_t> IconImageRgba(const IconImage &image) {
    // Starting from zeros makes each skipped pixel fully transparent black.
    std::vector<uint8_t> rgba(size_t(image.width) * image.height * 4, 0);
    for (size_t i = 0; i < image.index.size(); ++i) {
        // A set mask bit means transparent. So does an index without a colour, which can occur
        // when clrUsed is below 2^bitCount.
        if (image.andMask[i] || image.index[i] >= image.palette.size()) continue;
        const PaletteEntry &p = image.palette[image.index[i]];
        rgba[i * 4 + 0] = p.red;
        rgba[i * 4 + 1] = p.green;
        rgba[i * 4 + 2] = p.blue;
        rgba[i * 4 + 3] = 255;
    }
    return rgba;
}

bool LoadGroupIconImage(const std::vector<ResEntry> &all, uint32_t groupId, int width,
                        int height, IconImage *out) {
    const ResEntry *group = FindResEntry(all, kRtGroupIcon, groupId);
    IconDir dir;
    if (!group || !ParseGroupIcon(group->data, &dir)) return false;
    for (const IconDirEntry &e : dir.entries) {
        // The directory has one byte per dimension, so 256 is stored as 0.
        const int w = e.width ? e.width : 256;
        const int h = e.height ? e.height : 256;
        if (w != width || h != height) continue;
        const ResEntry *icon = FindResEntry(all, kRtIcon, e.id);
        // The first entry of the right size decides: its colour depth is not compared, and if its
        // image is missing or damaged no later entry is tried.
        return icon && DecodeIconImage(icon->data, out);
    }
    return false;
}

bool LoadGroupIcon16Rgba(const std::vector<ResEntry> &all, uint32_t groupId,
                         std::vector<uint8_t> *rgba) {
    IconImage image;
    // On failure the caller's buffer stays unchanged, because it is assigned after this check.
    if (!LoadGroupIconImage(all, groupId, 16, 16, &image)) return false;
    *rgba = IconImageRgba(image);
    return true;
}

// VS_VERSIONINFO and its children share one layout: wLength (of the node with its
// children), wValueLength, wType, the NUL-terminated UTF-16 key, padding to a DWORD,
// the value (wValueLength bytes for binary, characters for text), padding, children.
namespace {
bool ParseVersionNode(const std::vector<uint8_t> &data, size_t pos, VersionNode *node,
                      size_t *next) {
    Cursor c = MakeCursor(data, pos);
    const uint16_t length = U16(&c);
    node->valueLength = U16(&c);
    node->type = U16(&c);
    // The three WORDs already read take 6 bytes, so a smaller length is impossible. The successful
    // reads also prove that pos lies within the data, so the subtraction cannot wrap.
    if (!c.ok || length < 6 || length > data.size() - pos) return false;
    const size_t end = pos + length;
    // From here on the key and value cannot run over into the next sibling.
    c.end = end;
    node->key = NarrowUtf16(Utf16Z(&c));
    Align4(&c);
    // Text lengths count UTF-16 units: 11 characters occupy 22 bytes, while a binary length of 52
    // is 52 bytes.
    const size_t valueBytes = node->type == 1 ? size_t(node->valueLength) * 2 : node->valueLength;
    if (!c.ok || !Has(c, valueBytes)) return false;
    node->value.assign(data.begin() + c.pos, data.begin() + c.pos + valueBytes);
    c.pos += valueBytes;
    // Going past the end is no error here: it means that there are no children.
    size_t child = (c.pos + 3) & ~size_t(3);
    // A rest shorter than the 6-byte node header is treated as padding.
    while (child + 6 <= end) {
        VersionNode sub;
        size_t after;
        // A child may not reach beyond its parent. An accepted child is at least 6 bytes long, so
        // the position advances on each pass and the loop ends.
        if (!ParseVersionNode(data, child, &sub, &after) || after > end) return false;
        node->children.push_back(sub);
        child = (after + 3) & ~size_t(3);
    }
    *next = end;
    return true;
}
}  // namespace

bool ParseVersionInfo(const std::vector<uint8_t> &data, VersionNode *root) {
    // The end of the root is not used, so bytes after it are ignored. After a failure the root may
    // be partly filled.
    size_t next;
    *root = VersionNode();
    return ParseVersionNode(data, 0, root, &next);
}

// Looks at direct children and matches the key exactly, including case. The pointer stays valid as
// long as the node and its child list are unchanged.
const VersionNode *FindVersionChild(const VersionNode &node, const std::string &key) {
    for (const VersionNode &child : node.children) {
        if (child.key == key) return &child;
    }
    return nullptr;
}

std::string VersionText(const VersionNode &node) {
    std::u16string s;
    // Pairs of bytes form the characters, low byte first; an odd last byte is ignored. Stopping at
    // NUL drops the stored terminator, so callers can compare with plain text.
    for (size_t i = 0; i + 1 < node.value.size(); i += 2) {
        const char16_t ch = static_cast<char16_t>(node.value[i] | (node.value[i + 1] << 8));
        if (ch == 0) break;
        s.push_back(ch);
    }
    return NarrowUtf16(s);
}

bool ParseFixedFileInfo(const VersionNode &root, FixedFileInfo *out) {
    // Thirteen DWORDs make 52 bytes. The signature value is not tested here, so callers check it
    // themselves.
    if (root.value.size() != 52) return false;
    Cursor c = MakeCursor(root.value);
    // The order of these pointers is the order of the fields in the data; moving one would
    // silently swap values.
    uint32_t *fields[13] = {&out->signature,        &out->strucVersion,     &out->fileVersionMS,
                            &out->fileVersionLS,    &out->productVersionMS, &out->productVersionLS,
                            &out->fileFlagsMask,    &out->fileFlags,        &out->fileOS,
                            &out->fileType,         &out->fileSubtype,      &out->fileDateMS,
                            &out->fileDateLS};
    for (uint32_t *field : fields) *field = U32(&c);
    return c.ok;
}
