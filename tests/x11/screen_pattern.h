// Putting a known picture on a test X server's screen, or into a pixmap for a
// window of the tests' own.
#pragma once

#include <xcb/xcb.h>

#include <string>

#include "support/test_pattern.h"

namespace trevask::testing {

// A new pixmap of the root window's depth holding `picture`, drawn in as few
// requests as the server takes. Colours are reduced to the root visual's
// channel widths by dropping low bits. Throws std::runtime_error for a root
// visual that is not 16 or 32 bits a pixel, least significant byte first.
xcb_pixmap_t MakePicturePixmap(xcb_connection_t* connection, const xcb_screen_t* screen,
                               const TestPicture& picture);

// Makes `picture` the root window's background on `display`, from the root's
// top-left corner, and returns once the server has drawn it. Colours are
// reduced to the display's channel widths by dropping low bits.
void ShowOnRoot(const std::string& display, const TestPicture& picture);

}  // namespace trevask::testing
