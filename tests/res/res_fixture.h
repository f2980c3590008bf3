// The compiled resources under test, read once with our own reader.
#ifndef MORVAINE_RES_FIXTURE_H
#define MORVAINE_RES_FIXTURE_H

#include <vector>

#include "res_reader.h"

// Every entry of the .res that the build compiles from res/morvaine.rc.
const std::vector<ResEntry> &CompiledResources();

// The standard Windows 16-colour palette, in its standard order, as red, green, blue.
struct Rgb8 { uint8_t r, g, b; };
extern const Rgb8 kStandardPalette[16];

#endif
