// The glyph bitmaps as they are written down: rows of '#' (ink) and '.' (background),
// one string per glyph. glyphs.cpp reads them into the glyph sets it draws with.
#ifndef MORVAINE_GLYPH_ROWS_H
#define MORVAINE_GLYPH_ROWS_H

#include <cstddef>

struct GlyphDef { const char *key; const char *rows; };

// The glyphs of the 22, 24, 28 and 33 px pictures (large_glyphs.cpp).
extern const GlyphDef kGlyphs22[];
extern const size_t kGlyphs22Count;
extern const GlyphDef kGlyphs24[];
extern const size_t kGlyphs24Count;
extern const GlyphDef kGlyphs28[];
extern const size_t kGlyphs28Count;
extern const GlyphDef kGlyphs33[];
extern const size_t kGlyphs33Count;

#endif
