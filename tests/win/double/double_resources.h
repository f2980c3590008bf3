// What the double's resource services serve: the string table and, per icon group,
// whether it holds a 16x16 image, read from the project's compiled .res file.
#ifndef MORVAINE_DOUBLE_RESOURCES_H
#define MORVAINE_DOUBLE_RESOURCES_H

#include <map>
#include <string>

struct IconGroupInfo {
    bool has16;
};

struct ResourceTable {
    std::map<unsigned, std::string> strings;
    std::map<int, IconGroupInfo> iconGroups;
};

bool ReadResourceTable(const char *resPath, ResourceTable *table);

#endif
