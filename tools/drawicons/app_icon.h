// The application icon's artwork: a month calendar above a taskbar, drawn for 32, 24,
// 22 and 16 pixels.
#ifndef MORVAINE_APP_ICON_H
#define MORVAINE_APP_ICON_H

#include "icon_image.h"

// Draws the application icon's one image. False, with a message, if its art uses a
// colour letter that has no palette entry.
bool DrawAppImage(Image *out);

// The desktop's application icon at size x size pixels (16, 22, 24, 32 and their
// multiples): the largest drawing whose size divides it, enlarged pixel for pixel.
// The 32 pixel one is the Windows program's own. False, with a message, for a size no
// drawing divides.
bool DrawAppIcon(int size, Image *out);

#endif
