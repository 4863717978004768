// A known picture to put on a test screen, and what a display shows of it.
#pragma once

#include <cstdint>
#include <vector>

namespace trevask::testing {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

struct TestPicture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // rows top first
  Rgb At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// A picture whose faults show: four distinct corner pixels, a one-pixel
// magenta border, blocks of pure red, green and blue near the top-left, and
// a gradient elsewhere, so that a shift, a flip or swapped channels all
// change some pixel.
TestPicture MakeTestPattern(int width, int height);

// What a display with channels of `bits` bits shows for `value`, read back
// at eight bits with the full range kept (31 of 5 bits is 255).
std::uint8_t AsShown(std::uint8_t value, int bits);

// Red, green, blue bytes of `picture` as a display with channels of the
// given widths shows it.
std::vector<std::uint8_t> AsShownRgb(const TestPicture& picture, int red_bits, int green_bits,
                                     int blue_bits);

}  // namespace trevask::testing
