// linuxres: turns the Windows resources into data for the native Linux program.
//
//   linuxres RESOURCE_SCRIPT RESOURCE_HEADER OUTPUT.cpp
//
// Reads the icon statements of the resource script (numbers, or names that the
// header defines) and the 16x16 image of each icon file they name, and the script's
// string table, and writes them as the tables of src/linux/resource_data.h. The
// script is the one source of both programs' pictures and texts, so nothing here is
// kept by hand. Only what the script really uses is understood; anything else in an
// icon file or a string (another image format, an escape sequence) stops the build
// rather than giving the Linux program something the Windows one does not show.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

static void Fail(const std::string &message)
{
    std::fprintf(stderr, "linuxres: %s\n", message.c_str());
    std::exit(1);
}

static std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot read " + path);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

static std::map<std::string, long> ReadDefines(const std::string &header)
{
    std::map<std::string, long> defines;
    std::istringstream lines(ReadText(header));
    std::regex define(R"(^\s*#define\s+(\w+)\s+(\d+)\b)");
    std::string line;
    std::smatch m;
    while (std::getline(lines, line))
        if (std::regex_search(line, m, define))
            defines[m[1]] = std::stol(m[2]);
    return defines;
}

static uint32_t Le16(const std::string &b, size_t at)
{
    if (at + 2 > b.size())
        Fail("icon file cut short");
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8;
}

static uint32_t Le32(const std::string &b, size_t at)
{
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

struct Icon16 {
    long id;
    uint32_t palette[16];
    uint8_t index[128];
    uint8_t mask[32];
};

// The 16x16, 4-bit image of an .ico file: its directory entry, then the
// BITMAPINFOHEADER, the palette, the colour bitmap and the AND mask, both stored
// bottom row first with rows padded to 32 bits.
static bool ReadIcon16(const std::string &path, Icon16 *icon)
{
    std::string b = ReadText(path);
    if (Le16(b, 0) != 0 || Le16(b, 2) != 1)
        Fail(path + " is not an icon file");
    size_t count = Le16(b, 4);
    for (size_t i = 0; i < count; i++) {
        size_t entry = 6 + 16 * i;
        if (Le16(b, entry) != (16 | 16 << 8))
            continue;
        size_t dib = Le32(b, entry + 12);
        if (Le32(b, dib) != 40 || (int32_t)Le32(b, dib + 4) != 16 ||
            (int32_t)Le32(b, dib + 8) != 32 || Le16(b, dib + 14) != 4 || Le32(b, dib + 16) != 0)
            Fail(path + ": the 16x16 image is not an uncompressed 16-colour bitmap");
        uint32_t colours = Le32(b, dib + 32);
        if (colours != 0 && colours != 16)
            Fail(path + ": the 16x16 image has no full 16-colour palette");
        size_t palette = dib + 40;
        for (int c = 0; c < 16; c++) {
            // An RGBQUAD, blue first: read as a little-endian word it is 0x00RRGGBB.
            icon->palette[c] = Le32(b, palette + 4 * c) & 0xFFFFFF;
        }
        size_t colour = palette + 64;
        size_t andMask = colour + 16 * 8;
        if (andMask + 16 * 4 > b.size())
            Fail(path + ": the 16x16 image is cut short");
        for (int row = 0; row < 16; row++) {
            int stored = 15 - row;
            for (int x = 0; x < 8; x++)
                icon->index[row * 8 + x] = (uint8_t)b[colour + stored * 8 + x];
            for (int x = 0; x < 2; x++)
                icon->mask[row * 2 + x] = (uint8_t)b[andMask + stored * 4 + x];
        }
        return true;
    }
    return false;
}

// The text of a resource-script string: doubled quotation marks stand for one.
static std::string Unquote(const std::string &quoted, long id)
{
    std::string text;
    for (size_t i = 0; i < quoted.size(); i++) {
        char c = quoted[i];
        if (c == '\\')
            Fail("string " + std::to_string(id) + " has an escape sequence");
        if (c == '"') {
            if (i + 1 >= quoted.size() || quoted[i + 1] != '"')
                Fail("string " + std::to_string(id) + " has a lone quotation mark");
            i++;
        }
        if ((unsigned char)c >= 0x80)
            Fail("string " + std::to_string(id) + " is not 7-bit text");
        text += c;
    }
    return text;
}

// A C++ string literal of 7-bit text.
static std::string Literal(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

int main(int argc, char **argv)
{
    if (argc != 4)
        Fail("usage: linuxres RESOURCE_SCRIPT RESOURCE_HEADER OUTPUT.cpp");
    std::string script = argv[1];
    std::string folder = script.substr(0, script.find_last_of('/') + 1);
    std::map<std::string, long> defines = ReadDefines(argv[2]);

    std::vector<Icon16> icons;
    std::vector<std::pair<long, std::string>> strings;
    std::regex iconLine(R"re(^\s*(\w+)\s+ICON\s+"([^"]+)"\s*$)re");
    std::regex stringLine(R"re(^\s*(\d+)\s*,\s*"(.*)"\s*$)re");
    std::istringstream lines(ReadText(script));
    std::string line;
    std::smatch m;
    bool inStrings = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (std::regex_match(line, std::regex(R"(^\s*STRINGTABLE\b.*)")))
            inStrings = true;
        else if (inStrings && std::regex_match(line, std::regex(R"(^\s*END\s*$)")))
            inStrings = false;
        else if (inStrings && std::regex_match(line, m, stringLine))
            strings.emplace_back(std::stol(m[1]), Unquote(m[2], std::stol(m[1])));
        else if (!inStrings && std::regex_match(line, m, iconLine)) {
            std::string name = m[1];
            long id;
            if (std::isdigit((unsigned char)name[0]))
                id = std::stol(name);
            else if (defines.count(name))
                id = defines[name];
            else
                Fail("icon " + name + " is not defined in the header");
            Icon16 icon = {};
            icon.id = id;
            if (ReadIcon16(folder + std::string(m[2]), &icon))
                icons.push_back(icon);
        }
    }
    if (icons.empty() || strings.empty())
        Fail("no icons or no strings found in " + script);

    std::ostringstream out;
    out << "// Made by tools/linuxres from " << script.substr(folder.size())
        << " and the icon files it names. Do not edit.\n"
        << "#include \"resource_data.h\"\n\n"
        << "const IconData16 g_iconData[] = {\n";
    char hex[16];
    for (const Icon16 &icon : icons) {
        out << "    { " << icon.id << ",\n      {";
        for (int c = 0; c < 16; c++) {
            std::snprintf(hex, sizeof hex, " 0x%06X,", icon.palette[c]);
            out << hex;
        }
        out << " },\n      {";
        for (int i = 0; i < 128; i++) {
            std::snprintf(hex, sizeof hex, "%s0x%02X,", i % 16 == 0 ? "\n        " : " ",
                          icon.index[i]);
            out << hex;
        }
        out << " },\n      {";
        for (int i = 0; i < 32; i++) {
            std::snprintf(hex, sizeof hex, "%s0x%02X,", i % 16 == 0 ? "\n        " : " ",
                          icon.mask[i]);
            out << hex;
        }
        out << " } },\n";
    }
    out << "};\nconst int g_iconDataCount = " << icons.size() << ";\n\n"
        << "const StringData g_stringData[] = {\n";
    for (const auto &s : strings)
        out << "    { " << s.first << ", " << Literal(s.second) << " },\n";
    out << "};\nconst int g_stringDataCount = " << strings.size() << ";\n";

    std::ofstream file(argv[3], std::ios::binary);
    file << out.str();
    if (!file)
        Fail(std::string("cannot write ") + argv[3]);
    return 0;
}
