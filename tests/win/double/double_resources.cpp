/*
 * Reads a compiled .res file, gathers its strings by id and scans each icon group for a 16x16
 * image, stopping at the first malformed group.
 */
#include "double_resources.h"

#include <vector>

#include "res_reader.h"

bool ReadResourceTable(const char *resPath, ResourceTable *table)
{
    std::vector<ResEntry> entries;
    if (!ReadResFile(resPath, &entries))
        return false;
    // Built apart from *table, so a malformed icon group leaves the caller's old table untouched.
    ResourceTable read;
    for (const ResString &s : ListResStrings(entries))
        read.strings[s.id] = s.text;
    for (const ResEntry &entry : entries) {
        if (entry.type != kRtGroupIcon)
            continue;
        IconDir dir;
        if (!ParseGroupIcon(entry.data, &dir))
            return false;
        bool has16 = false;
        for (const IconDirEntry &image : dir.entries)
            if (image.width == 16 && image.height == 16)
                has16 = true;
        read.iconGroups[(int)entry.name] = { has16 };
    }
    *table = read;
    return true;
}
