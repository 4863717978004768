// The pointer of an X screen, as XFixes shows it.
#pragma once

#include <xcb/xcb.h>

#include <optional>

#include "interfaces/screen.h"

namespace trevask {

// The pointer's image and where it is on the root window, its hot spot
// taken off, as XFixes gives them (premultiplied ARGB). Raises
// EScreenUnavailable, saying so, when the server has no XFixes 1.0 or
// refuses the image.
std::optional<PointerImage> QueryPointerImage(xcb_connection_t* connection);

}  // namespace trevask
