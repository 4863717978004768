// Putting a known picture on a test X server's screen.
#pragma once

#include <string>

#include "support/test_pattern.h"

namespace trevask::testing {

// Makes `picture` the root window's background on `display`, from the root's
// top-left corner, and returns once the server has drawn it. Colours are
// reduced to the display's channel widths by dropping low bits.
void ShowOnRoot(const std::string& display, const TestPicture& picture);

}  // namespace trevask::testing
