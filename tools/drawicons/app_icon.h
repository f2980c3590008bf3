// The application icon's artwork: a month calendar above a taskbar, 32x32.
#ifndef MORVAINE_APP_ICON_H
#define MORVAINE_APP_ICON_H

#include "icon_image.h"

// Draws the application icon's one image. False, with a message, if its art uses a
// colour letter that has no palette entry.
bool DrawAppImage(Image *out);

#endif
