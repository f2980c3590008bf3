// A reader of compiled Windows resources, written from the public descriptions of the
// formats: the .RES file that a resource compiler writes, the resource section of a
// PE executable, icon groups and .ico files with their BITMAPINFOHEADER images, string
// table blocks, extended dialog templates and the version block. Tests use it to check
// the resources without Windows.
#ifndef MORVAINE_RES_READER_H
#define MORVAINE_RES_READER_H

#include <cstdint>
#include <string>
#include <vector>

// Resource types (the RT_ ordinals).
constexpr uint32_t kRtIcon = 3;
constexpr uint32_t kRtDialog = 5;
constexpr uint32_t kRtString = 6;
constexpr uint32_t kRtGroupIcon = 14;
constexpr uint32_t kRtVersion = 16;

// One resource. Only numeric types and names are kept; named entries are skipped.
struct ResEntry {
    uint32_t type;
    uint32_t name;
    uint16_t language;
    std::vector<uint8_t> data;
};

// Reads every entry of a .RES file, in file order (the leading empty entry that marks
// a 32-bit .RES file is not returned). False if the file cannot be read or is malformed.
bool ReadResFile(const std::string &path, std::vector<ResEntry> *out);

// Reads every resource of a PE executable (32- or 64-bit), in the order of its
// resource directory: by type, then name, then language.
bool ReadPeResources(const std::string &exePath, std::vector<ResEntry> *out);

// The first entry with that type and name, whatever its language, or null.
const ResEntry *FindResEntry(const std::vector<ResEntry> &all, uint32_t type, uint32_t name);

// The string with that id as 8-bit text, or false if the table has no such entry.
bool LoadResString(const std::vector<ResEntry> &all, uint32_t id, std::string *out);

// Every non-empty string of every string-table block: id and 8-bit text, by id.
struct ResString {
    uint32_t id;
    std::string text;
};
std::vector<ResString> ListResStrings(const std::vector<ResEntry> &all);

// UTF-16 to 8-bit text: code units below 256 are kept, others become '?'.
std::string NarrowUtf16(const std::u16string &text);

// ---- Dialog templates -------------------------------------------------------------

// A "sz_Or_Ord" field: absent (a single 0 word), an ordinal (0xFFFF then the value)
// or a string.
struct SzOrOrd {
    enum Kind { kNone, kOrdinal, kString } kind = kNone;
    uint16_t ordinal = 0;
    std::string text;
};

struct DialogItemEx {
    uint32_t helpId = 0, exStyle = 0, style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;
    SzOrOrd windowClass;
    SzOrOrd title;
    std::vector<uint8_t> extra;
};

struct DialogTemplateEx {
    uint16_t dlgVer = 0, signature = 0;
    uint32_t helpId = 0, exStyle = 0, style = 0;
    uint16_t itemCount = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    SzOrOrd menu, windowClass;
    std::string title;
    bool hasFont = false;   // DS_SETFONT or DS_SHELLFONT: the font fields follow
    uint16_t pointSize = 0, weight = 0;
    uint8_t italic = 0, charset = 0;
    std::string typeface;
    std::vector<DialogItemEx> items;
};

// Decodes a DLGTEMPLATEEX with its DLGITEMTEMPLATEEX items (each DWORD-aligned).
// False for a plain DLGTEMPLATE or malformed data.
bool ParseDialogEx(const std::vector<uint8_t> &data, DialogTemplateEx *out);

// ---- Icons --------------------------------------------------------------------------

// One image of an icon group or .ico file. In a group (GRPICONDIRENTRY) `id` is the
// RT_ICON resource that holds the image; in an .ico file (ICONDIRENTRY) `offset` is
// the image's position in the file.
struct IconDirEntry {
    uint8_t width = 0, height = 0, colorCount = 0, reserved = 0;
    uint16_t planes = 0, bitCount = 0;
    uint32_t bytesInRes = 0;
    uint16_t id = 0;
    uint32_t offset = 0;
};

struct IconDir {
    uint16_t reserved = 0, type = 0;
    std::vector<IconDirEntry> entries;
};

bool ParseGroupIcon(const std::vector<uint8_t> &data, IconDir *out);

// An .ico file: its directory and each image's bytes.
bool ParseIcoFile(const std::vector<uint8_t> &file, IconDir *dir,
                  std::vector<std::vector<uint8_t>> *images);

struct PaletteEntry {
    uint8_t blue, green, red, reserved;   // RGBQUAD order
};

// A decoded icon image (a BITMAPINFOHEADER DIB with XOR bitmap and AND mask).
struct IconImage {
    // BITMAPINFOHEADER as stored; headerHeight is twice the image's height.
    uint32_t headerSize = 0;
    int32_t headerWidth = 0, headerHeight = 0;
    uint16_t planes = 0, bitCount = 0;
    uint32_t compression = 0, sizeImage = 0, clrUsed = 0, clrImportant = 0;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    std::vector<PaletteEntry> palette;
    int width = 0, height = 0;        // the image itself
    std::vector<uint8_t> index;       // palette index per pixel, top row first
    std::vector<uint8_t> andMask;     // 1 = transparent, top row first
    size_t xorBytes = 0, andBytes = 0;  // sizes of the two bitmaps as stored
    size_t trailingBytes = 0;           // bytes after the AND mask
};

// Decodes a paletted (1, 4 or 8 bits per pixel) uncompressed icon image.
bool DecodeIconImage(const std::vector<uint8_t> &dib, IconImage *out);

// The image as RGBA bytes, top row first; transparent pixels are (0, 0, 0, 0).
std::vector<uint8_t> IconImageRgba(const IconImage &image);

// The image of icon group `groupId` whose directory entry is width x height (0 in
// the directory means 256), decoded.
bool LoadGroupIconImage(const std::vector<ResEntry> &all, uint32_t groupId, int width,
                        int height, IconImage *out);

// The 16x16 image of icon group `groupId` as 16 * 16 * 4 RGBA bytes, top row first,
// alpha 0 where the AND mask is set: what a 16x16 tray icon of that group shows.
bool LoadGroupIcon16Rgba(const std::vector<ResEntry> &all, uint32_t groupId,
                         std::vector<uint8_t> *rgba);

// ---- Version block --------------------------------------------------------------------

// A node of VS_VERSIONINFO: wLength, wValueLength, wType, szKey, the value, children.
struct VersionNode {
    std::string key;
    uint16_t valueLength = 0;   // as stored: bytes for binary, characters for text
    uint16_t type = 0;          // 0 binary, 1 text
    std::vector<uint8_t> value;  // the value's bytes (text: UTF-16 with its NUL)
    std::vector<VersionNode> children;
};

bool ParseVersionInfo(const std::vector<uint8_t> &data, VersionNode *root);

// The child with that key, or null.
const VersionNode *FindVersionChild(const VersionNode &node, const std::string &key);

// A text node's value as 8-bit text without its terminating NUL.
std::string VersionText(const VersionNode &node);

struct FixedFileInfo {
    uint32_t signature, strucVersion, fileVersionMS, fileVersionLS, productVersionMS,
        productVersionLS, fileFlagsMask, fileFlags, fileOS, fileType, fileSubtype,
        fileDateMS, fileDateLS;
};

// VS_FIXEDFILEINFO from the root node's value; false unless it has all 52 bytes.
bool ParseFixedFileInfo(const VersionNode &root, FixedFileInfo *out);

// Reads a whole file.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *out);

#endif
