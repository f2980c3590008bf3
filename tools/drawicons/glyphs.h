// The glyphs of the date icons and the drawing of a text with them: the artwork of
// every weekday, month and day image comes from here.
#ifndef MORVAINE_GLYPHS_H
#define MORVAINE_GLYPHS_H

#include <string>
#include <vector>

#include "icon_image.h"

// Every glyph of the 16 px pictures is this many rows, descenders included.
constexpr int kGlyphRows = 13;

// A glyph as rows of '#' (ink) and '.' (background), all `width` characters long.
struct Glyph { int width = 0; std::vector<std::string> rows; };

// Reads the glyph bitmaps into the table that FindGlyph and TextImage use. False, with
// a message, if a bitmap is malformed. Call once before drawing.
bool LoadGlyphs();

// The 16 px glyph with that key ("A", "7", "M'"), or null if there is none.
const Glyph *FindGlyph(const std::string &key);

// Draws a text navy on an opaque white width x height image, centred on its ink, the
// glyphs one pixel apart. A text is letters and digits; a ' after a letter picks its
// alternative letterform ("M'o" is the wide M followed by o). False, with a message,
// if a glyph is missing or the text does not fit.
bool TextImage(int width, int height, const std::string &text, Image *out);

// The sizes of the date pictures the Linux program offers panels, smallest first:
// those panels draw at a scale of one (16, 22, 24), 22 at 1.25 and 1.5 (28, 33), and
// twice each of the first for a scale of two (32, 44, 48).
constexpr int kDatePictureSizeCount = 8;
extern const int kDatePictureSizes[kDatePictureSizeCount];

// A tray text drawn as a size x size date picture, as TextImage draws it, with the
// glyphs drawn for that size (16, 22, 24, 28, 33 px), or at twice one of those sizes
// the picture of half the size doubled pixel for pixel (32, 44, 48). False, with a
// message, for a size without glyphs or a text that does not fit.
bool DatePicture(int size, const std::string &text, Image *out);

#endif
