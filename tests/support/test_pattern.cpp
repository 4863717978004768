/*
 * Builds a picture that is the same on every call, and works out the bytes a display of fewer bits
 * gives back for it. Later painting covers earlier: gradient, border, blocks, then corners.
 */
#include "support/test_pattern.h"

#include <algorithm>

namespace trevask::testing {

TestPicture MakeTestPattern(int width, int height) {
  TestPicture picture{width, height, {}};
  picture.pixels.resize(static_cast<std::size_t>(width * height));
  auto set = [&](int x, int y, Rgb color) {
    picture.pixels[static_cast<std::size_t>(y * width + x)] = color;
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      set(x, y,
          {static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1)),
           static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1)),
           static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF)});
      if (x == 0 || y == 0 || x == width - 1 || y == height - 1) set(x, y, {255, 0, 255});
    }
  }
  // Blocks start at x 4, 16 and 28, each 8 wide, on rows 4 to 11. Nothing checks bounds, so the
  // picture must be at least 36 by 12.
  const Rgb blocks[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int block = 0; block < 3; ++block) {
    for (int y = 4; y < 12; ++y) {
      for (int x = 4 + block * 12; x < 12 + block * 12; ++x) set(x, y, blocks[block]);
    }
  }
  set(0, 0, {10, 20, 30});
  set(width - 1, 0, {200, 40, 60});
  set(0, height - 1, {30, 200, 90});
  set(width - 1, height - 1, {90, 60, 220});
  return picture;
}

std::uint8_t AsShown(std::uint8_t value, int bits) {
  const int max = (1 << bits) - 1;
  const int reduced = value >> (8 - bits);
  // Half of `max` is added to round to the nearest: 128 at 5 bits is 16, and (4080 + 15) / 31
  // gives 132.
  return static_cast<std::uint8_t>((reduced * 255 + max / 2) / max);
}

std::vector<std::uint8_t> AsShownRgb(const TestPicture& picture, int red_bits, int green_bits,
                                     int blue_bits) {
  std::vector<std::uint8_t> rgb;
  for (const Rgb& pixel : picture.pixels) {
    rgb.push_back(AsShown(pixel.red, red_bits));
    rgb.push_back(AsShown(pixel.green, green_bits));
    rgb.push_back(AsShown(pixel.blue, blue_bits));
  }
  return rgb;
}

}  // namespace trevask::testing
