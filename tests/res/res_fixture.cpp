/*
 * Reads the build's .res file on the first call, through a function-local static, and gives later
 * callers the same list; also holds the palette table.
 */
#include "res_fixture.h"

#include <gtest/gtest.h>

const std::vector<ResEntry> &CompiledResources() {
    static const std::vector<ResEntry> all = [] {
        std::vector<ResEntry> entries;
        // A failed read is reported only in the test that calls first.
        EXPECT_TRUE(ReadResFile(MORVAINE_RES_FILE, &entries)) << MORVAINE_RES_FILE;
        return entries;
    }();
    return all;
}

const Rgb8 kStandardPalette[16] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
