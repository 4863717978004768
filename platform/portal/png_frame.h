// A monitor's part of a PNG picture of the whole desktop.
#pragma once

#include <string>

#include "interfaces/screen.h"
#include "platform/portal/display_layout.h"

namespace trevask {

// Decodes the PNG file open at `fd` (named `name` in errors) with libpng
// and returns the rectangle `where` gives, as a frame whose rows point into
// the decoded picture (no copy is made of them). Blue, green, red bytes, and
// a fourth that the conversion ignores when the file has an alpha channel.
// Raises EScreenUnavailable when libpng cannot read the file as a PNG, or
// it is not where.picture_width by where.picture_height pixels;
// EOutOfResources when the memory for the decoded picture cannot be had.
ScreenFrame ReadPngPart(int fd, const std::string& name, const PartOfPicture& where);

}  // namespace trevask
