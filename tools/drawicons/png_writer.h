// PNG encoding of the contact sheet, with zlib for the compressed image data.
#ifndef MORVAINE_PNG_WRITER_H
#define MORVAINE_PNG_WRITER_H

#include <cstdint>
#include <vector>

#include "contact_sheet.h"

// The bytes of a truecolour PNG of the sheet. False if zlib fails.
bool EncodePng(const Sheet &sheet, std::vector<uint8_t> *png);

#endif
