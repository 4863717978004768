#include "capture/pixel_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "capture/screen_bitmap.h"
#include "support/picture_rows.h"

namespace trevask {
namespace {

struct FormatCase {
  const char* name;
  PixelFormat format;
  // Two pixels in the format's memory layout: pure red, then a mixed colour.
  std::vector<std::uint8_t> red_then_mixed;
  std::uint8_t mixed_blue, mixed_green, mixed_red;
  bool read_as_they_lie = false;  // the encoder reads the rows with no conversion
};

class ConvertToBgr24Test : public ::testing::TestWithParam<FormatCase> {};

// Two rows with a padded stride, so row addressing is exercised too: the
// case's two pixels, then their bytes backwards.
std::vector<std::uint8_t> TwoRows(const FormatCase& c, std::size_t stride) {
  std::vector<std::uint8_t> pixels(stride * 2, 0xEE);
  std::copy(c.red_then_mixed.begin(), c.red_then_mixed.end(), pixels.begin());
  std::copy(c.red_then_mixed.rbegin(), c.red_then_mixed.rend(),
            pixels.begin() + static_cast<long>(stride));
  return pixels;
}

TEST_P(ConvertToBgr24Test, GivesBlueGreenRedBytes) {
  const FormatCase& c = GetParam();
  ASSERT_TRUE(IsConvertible(c.format));
  const std::size_t stride = c.red_then_mixed.size() + 5;
  const std::vector<std::uint8_t> pixels = TwoRows(c, stride);
  Rgb24Copy out(2, 2);
  ConvertToBgr24(pixels.data(), stride, c.format, out);

  const auto top = out.Row(0);
  EXPECT_EQ(std::vector<std::uint8_t>(top.begin(), top.end()),
            (std::vector<std::uint8_t>{0, 0, 255, c.mixed_blue, c.mixed_green, c.mixed_red}));
}

// The encoder sees the same colours whether it reads the frame's rows as
// they lie or converted, and reads them as they lie wherever it can.
TEST_P(ConvertToBgr24Test, TheEncoderReadsTheSameColours) {
  const FormatCase& c = GetParam();
  const std::size_t stride = c.red_then_mixed.size() + 5;
  const std::vector<std::uint8_t> pixels = TwoRows(c, stride);
  Rgb24Copy expected(2, 2);
  ConvertToBgr24(pixels.data(), static_cast<std::ptrdiff_t>(stride), c.format, expected);
  ScreenFrame frame;
  frame.width = 2;
  frame.height = 2;
  frame.stride = static_cast<std::ptrdiff_t>(stride);
  frame.format = c.format;
  frame.pixels = pixels.data();
  ScreenBitmap bitmap;
  bitmap.Assign(std::move(frame));
  const PictureRows rows = bitmap.Rows();
  EXPECT_EQ(rows.pixels != nullptr, c.read_as_they_lie);
  const Rgb24Copy read = testing::ReadAllRows(rows);
  EXPECT_EQ(std::vector<std::uint8_t>(read.Data(), read.Data() + 12),
            std::vector<std::uint8_t>(expected.Data(), expected.Data() + 12));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertToBgr24Test,
    ::testing::Values(
        FormatCase{"Bgrx32",
                   {32, 0xFF0000, 0x00FF00, 0x0000FF, false},
                   {0, 0, 255, 0, 0x12, 0x34, 0x56, 0},
                   0x12,
                   0x34,
                   0x56,
                   true},
        FormatCase{"Xrgb32BigEndian",
                   {32, 0xFF0000, 0x00FF00, 0x0000FF, true},
                   {0, 255, 0, 0, 0, 0x56, 0x34, 0x12},
                   0x12,
                   0x34,
                   0x56,
                   true},
        FormatCase{"Rgbx32",
                   {32, 0x0000FF, 0x00FF00, 0xFF0000, false},
                   {255, 0, 0, 0, 0x56, 0x34, 0x12, 0},
                   0x12,
                   0x34,
                   0x56,
                   true},
        FormatCase{"Xbgr32BigEndian",
                   {32, 0x0000FF, 0x00FF00, 0xFF0000, true},
                   {0, 0, 0, 255, 0, 0x12, 0x34, 0x56},
                   0x12,
                   0x34,
                   0x56,
                   true},
        FormatCase{"Rgb24",
                   {24, 0x0000FF, 0x00FF00, 0xFF0000, false},
                   {255, 0, 0, 0x56, 0x34, 0x12},
                   0x12,
                   0x34,
                   0x56,
                   true},
        FormatCase{"Bgr24",
                   {24, 0xFF0000, 0x00FF00, 0x0000FF, false},
                   {0, 0, 255, 0x12, 0x34, 0x56},
                   0x12,
                   0x34,
                   0x56,
                   true},
        // 5-6-5: 31 and 63 become 255; 16 of 31 becomes 132, 32 of 63 becomes 130.
        FormatCase{
            "Rgb565", {16, 0xF800, 0x07E0, 0x001F, false}, {0x00, 0xF8, 0x10, 0x84}, 132, 130, 132},
        FormatCase{"Rgb565BigEndian",
                   {16, 0xF800, 0x07E0, 0x001F, true},
                   {0xF8, 0x00, 0x84, 0x10},
                   132,
                   130,
                   132},
        FormatCase{
            "Rgb555", {16, 0x7C00, 0x03E0, 0x001F, false}, {0x00, 0x7C, 0x1F, 0x00}, 255, 0, 0},
        // 10 bits a channel keep their top eight.
        FormatCase{"Rgb101010",
                   {32, 0x3FF00000, 0x000FFC00, 0x000003FF, false},
                   {0x00, 0x00, 0xF0, 0x3F, 0x48, 0x40, 0x43, 0x04},
                   0x12,
                   0x34,
                   0x11}),
    [](const auto& test) { return std::string(test.param.name); });

// Every row width, so that whole blocks of pixels and every tail are met.
// The copy's rows are packed and its memory ends with the last one, so a
// write past a row's end shows in the next row, or, after the last row, to
// the sanitizer run.
TEST(ConvertToBgr24Test, PacksRowsOfEveryWidth) {
  const PixelFormat bgrx{32, 0xFF0000, 0x00FF00, 0x0000FF, false};
  for (int width = 1; width <= 40; ++width) {
    const int height = 3;
    const std::size_t stride = static_cast<std::size_t>(width) * 4 + 8;
    std::vector<std::uint8_t> pixels(stride * height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::size_t out_stride = static_cast<std::size_t>(width) * 3;
    Rgb24Copy out(width, height);
    ConvertToBgr24(pixels.data(), stride, bgrx, out);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(out.Data()[out_stride * y + x * 3 + c], pixels[stride * y + x * 4 + c])
              << "width " << width << " pixel " << x << "," << y;
        }
      }
    }
  }
}

TEST(IsConvertibleTest, AcceptsOnlyTrueColourFormatsItCanRead) {
  EXPECT_TRUE(IsConvertible({32, 0xFF0000, 0xFF00, 0xFF, false}));
  EXPECT_TRUE(IsConvertible({16, 0xF800, 0x07E0, 0x001F, false}));
  EXPECT_FALSE(IsConvertible({8, 0xE0, 0x1C, 0x03, false}));         // 8 bits per pixel
  EXPECT_FALSE(IsConvertible({0, 0xFF0000, 0xFF00, 0xFF, false}));   // no TrueColor visual
  EXPECT_FALSE(IsConvertible({32, 0, 0xFF00, 0xFF, false}));         // an empty mask
  EXPECT_FALSE(IsConvertible({32, 0xF0F000, 0xFF00, 0xFF, false}));  // not contiguous
  EXPECT_FALSE(IsConvertible({16, 0xFF0000, 0xFF00, 0xFF, false}));  // beyond the pixel
}

// A small picture of distinct BGRX pixels, rows top first.
struct Grid {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The picture turned a quarter counter-clockwise: its top-right corner
// becomes the top-left.
Grid TurnQuarter(const Grid& in) {
  Grid out{in.height, in.width, {}};
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) out.pixels.push_back(in.At(in.width - 1 - y, x));
  }
  return out;
}

Grid MirrorLeftToRight(const Grid& in) {
  Grid out{in.width, in.height, {}};
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) out.pixels.push_back(in.At(in.width - 1 - x, y));
  }
  return out;
}

std::vector<std::uint8_t> BgrxBytes(const Grid& grid) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t pixel : grid.pixels) {
    for (int shift : {0, 8, 16, 24}) bytes.push_back(static_cast<std::uint8_t>(pixel >> shift));
  }
  return bytes;
}

std::vector<std::uint8_t> BgrBytes(const Grid& grid) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t pixel : grid.pixels) {
    for (int shift : {0, 8, 16}) bytes.push_back(static_cast<std::uint8_t>(pixel >> shift));
  }
  return bytes;
}

std::vector<std::uint8_t> Converted(const ScreenFrame& frame) {
  Rgb24Copy out(frame.width, frame.height);
  ConvertFrameToBgr24(frame, out);
  return {out.Data(), out.Data() + static_cast<std::size_t>(frame.width * frame.height * 3)};
}

// Each transform's stored rows, made by turning and mirroring the upright
// picture step by step, convert back to the upright picture.
TEST(ConvertFrameToBgr24Test, UndoesEveryTransform) {
  Grid upright{5, 3, {}};
  for (std::uint32_t i = 0; i < 15; ++i) upright.pixels.push_back(0x010203 * (i + 1));
  const PixelFormat bgrx{32, 0xFF0000, 0x00FF00, 0x0000FF, false};
  const FrameTransform transforms[] = {FrameTransform::kNormal,     FrameTransform::k90,
                                       FrameTransform::k180,        FrameTransform::k270,
                                       FrameTransform::kFlipped,    FrameTransform::kFlipped90,
                                       FrameTransform::kFlipped180, FrameTransform::kFlipped270};
  for (int index = 0; index < 8; ++index) {
    Grid stored = index >= 4 ? MirrorLeftToRight(upright) : upright;
    for (int turn = 0; turn < index % 4; ++turn) stored = TurnQuarter(stored);
    const std::vector<std::uint8_t> bytes = BgrxBytes(stored);
    ScreenFrame frame;
    frame.width = upright.width;
    frame.height = upright.height;
    frame.stride = stored.width * 4;
    frame.format = bgrx;
    frame.transform = transforms[index];
    frame.pixels = bytes.data();
    const std::vector<std::uint8_t> whole = BgrBytes(upright);
    EXPECT_EQ(Converted(frame), whole) << "transform " << index;
    // The encoder converts a few rows at a time: rows 1 and 2 alone.
    std::vector<std::uint8_t> two_rows(static_cast<std::size_t>(upright.width) * 3 * 2);
    ConvertFrameRows(frame, 1, 2, two_rows.data());
    EXPECT_EQ(two_rows, std::vector<std::uint8_t>(whole.begin() + upright.width * 3, whole.end()))
        << "transform " << index;
  }
}

// Rows stored bottom first are read through a negative stride from the
// last one.
TEST(ConvertFrameToBgr24Test, ReadsRowsStoredBottomFirst) {
  Grid upright{3, 4, {}};
  for (std::uint32_t i = 0; i < 12; ++i) upright.pixels.push_back(0x030201 * (i + 1));
  Grid stored{3, 4, {}};
  for (int y = 3; y >= 0; --y) {
    for (int x = 0; x < 3; ++x) stored.pixels.push_back(upright.At(x, y));
  }
  const std::vector<std::uint8_t> bytes = BgrxBytes(stored);
  ScreenFrame frame;
  frame.width = 3;
  frame.height = 4;
  frame.stride = -12;
  frame.format = PixelFormat{32, 0xFF0000, 0x00FF00, 0x0000FF, false};
  frame.pixels = bytes.data() + 3 * 12;
  EXPECT_EQ(Converted(frame), BgrBytes(upright));
}

}  // namespace
}  // namespace trevask
