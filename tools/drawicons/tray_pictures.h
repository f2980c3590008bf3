// What each date icon group shows in the tray: the text of its 16x16 image, and of
// the larger pictures the Linux program offers panels.
#ifndef MORVAINE_TRAY_PICTURES_H
#define MORVAINE_TRAY_PICTURES_H

#include <string>

#include "icon_image.h"

// The tray text of a weekday, month or day group ("Su", "Jul", "19"), in the glyph
// tool's text syntax; "" for any other group.
std::string TrayText(int groupId);

// The picture a date or spacer group shows on a panel that draws it at size x size
// (one of kDatePictureSizes): the tray text drawn with the glyphs of that size, or
// for the spacer a picture that is transparent everywhere. False for any other group,
// or a text the size has no room or glyphs for. The glyphs must be loaded.
bool PanelPicture(int groupId, int size, Image *out);

#endif
