// The geometry a rectangle of the desktop is given in: WIDTHxHEIGHT+X+Y, as
// the monitor listing prints it.
#pragma once

#include <optional>
#include <string_view>

#include "interfaces/monitors.h"

namespace trevask {

// Reads `text` as WIDTHxHEIGHT+X+Y: four runs of decimal digits with a
// lower-case "x" and two "+" between them, nothing before or after. The
// width and height must be at least 1, and the rectangle's right and bottom
// edges must lie within the signed 32-bit range. Anything else (a sign, a
// blank, a zero size, a number too large) is not a geometry. GeometryText
// writes what this reads.
std::optional<DesktopRect> ParseGeometry(std::string_view text);

}  // namespace trevask
