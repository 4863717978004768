// Reading the portal's PNG files back for comparison.
#pragma once

#include <string>

#include "support/test_pattern.h"

namespace trevask::testing {

// The picture in the PNG file at `path`, its alpha channel dropped. Throws
// std::runtime_error when the file cannot be read as a PNG.
TestPicture ReadPng(const std::string& path);

}  // namespace trevask::testing
