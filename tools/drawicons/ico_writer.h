// The .ico encoding of an icon group: 16-colour images, 4 bits per pixel.
#ifndef MORVAINE_ICO_WRITER_H
#define MORVAINE_ICO_WRITER_H

#include <cstdint>
#include <vector>

#include "icon_image.h"

// The bytes of the .ico file holding the group's images in their order.
std::vector<uint8_t> EncodeIco(const IconGroup &group);

#endif
