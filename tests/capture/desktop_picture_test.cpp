#include "capture/desktop_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/pixel_format.h"

namespace trevask {
namespace {

// A frame of 32-bit pixels, each its own colour: 0x00RRGGBB with red the
// column and green the row, plus `tag` in blue to tell the pieces apart.
class Pixels final : public FrameMemory {
 public:
  std::vector<std::uint32_t> data;
};

ScreenFrame Frame(int width, int height, std::uint8_t tag) {
  auto memory = std::make_unique<Pixels>();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      memory->data.push_back(static_cast<std::uint32_t>(x) << 16 |
                             static_cast<std::uint32_t>(y) << 8 | tag);
    }
  }
  ScreenFrame frame;
  frame.width = width;
  frame.height = height;
  frame.stride = width * 4;
  frame.pixels = reinterpret_cast<const std::uint8_t*>(memory->data.data());
  frame.memory = std::move(memory);
  return frame;
}

MonitorInfo Monitor(int x, int y, int width, int height) {
  return {.name = "M", .place = {x, y, width, height}};
}

// The picture as rows of "RRGGBB" strings ("000000" black), from blue,
// green, red bytes.
std::vector<std::vector<std::string>> Colours(const ScreenFrame& frame) {
  Rgb24Copy copy(frame.width, frame.height);
  ConvertFrameToBgr24(frame, copy);
  std::vector<std::vector<std::string>> rows;
  for (int y = 0; y < frame.height; ++y) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int x = 0; x < frame.width; ++x) {
      const std::uint8_t* pixel = copy.Row(y).data() + 3 * x;
      char text[7];
      std::snprintf(text, sizeof text, "%02X%02X%02X", pixel[2], pixel[1], pixel[0]);
      row.emplace_back(text);
    }
  }
  return rows;
}

std::string Colour(int red, int green, int blue) {
  char text[7];
  std::snprintf(text, sizeof text, "%02X%02X%02X", red, green, blue);
  return text;
}

TEST(ComposeDesktopTest, OnePieceThatIsTheWholeDesktopComesAsItIs) {
  std::vector<PlacedFrame> pieces;
  pieces.push_back({Frame(4, 2, 7), {-2, 0, 4, 2}});
  const std::uint8_t* pixels = pieces.front().frame.pixels;
  const ScreenFrame frame =
      ComposeDesktop({Monitor(-2, 0, 2, 2), Monitor(0, 0, 2, 2)}, std::move(pieces));
  EXPECT_EQ(frame.pixels, pixels);
  EXPECT_EQ(frame.width, 4);
}

TEST(ComposeDesktopTest, WhatNoMonitorCoversIsBlackWhateverThePieceHolds) {
  // Two monitors of a 4x3 desktop whose origin lies left of and above them:
  // a 2x2 one at (-2, -1) and a 2x1 one at (0, 1); the whole desktop read in
  // one piece, stale pixels and all.
  std::vector<PlacedFrame> pieces;
  pieces.push_back({Frame(4, 3, 9), {-2, -1, 4, 3}});
  const ScreenFrame frame =
      ComposeDesktop({Monitor(-2, -1, 2, 2), Monitor(0, 1, 2, 1)}, std::move(pieces));
  const std::string black = Colour(0, 0, 0);
  EXPECT_EQ(Colours(frame), (std::vector<std::vector<std::string>>{
                                {Colour(0, 0, 9), Colour(1, 0, 9), black, black},
                                {Colour(0, 1, 9), Colour(1, 1, 9), black, black},
                                {black, black, Colour(2, 2, 9), Colour(3, 2, 9)}}));
}

TEST(ComposeDesktopTest, PiecesGoToTheirPlacesScaledToFit) {
  // Two outputs copied one by one: a 2x1 one at (0, 0), and one whose 1x1
  // picture is painted at twice its scale into a 2x2 place at (2, 0).
  std::vector<PlacedFrame> pieces;
  pieces.push_back({Frame(2, 1, 1), {0, 0, 2, 1}});
  pieces.push_back({Frame(1, 1, 2), {2, 0, 2, 2}});
  const ScreenFrame frame =
      ComposeDesktop({Monitor(0, 0, 2, 1), Monitor(2, 0, 2, 2)}, std::move(pieces));
  const std::string black = Colour(0, 0, 0);
  const std::string second = Colour(0, 0, 2);
  EXPECT_EQ(Colours(frame), (std::vector<std::vector<std::string>>{
                                {Colour(0, 0, 1), Colour(1, 0, 1), second, second},
                                {black, black, second, second}}));
}

TEST(ComposeDesktopTest, TurnedPiecesComeUpright) {
  // A 1x2 output stored turned a quarter: its stored 2x1 row is its column.
  std::vector<PlacedFrame> pieces;
  pieces.push_back({Frame(2, 1, 3), {0, 0, 1, 2}});
  pieces.front().frame.width = 1;
  pieces.front().frame.height = 2;
  pieces.front().frame.transform = FrameTransform::k90;
  Rgb24Copy upright(1, 2);
  ConvertFrameToBgr24(pieces.front().frame, upright);
  const ScreenFrame frame =
      ComposeDesktop({Monitor(0, 0, 1, 2), Monitor(1, 0, 1, 1)}, std::move(pieces));
  ASSERT_EQ(frame.width, 2);
  const auto rows = Colours(frame);
  // Whatever the turn makes of the row, the composed column holds the
  // upright picture, as the primary's conversion gives it.
  for (int y = 0; y < 2; ++y) {
    const std::uint8_t* pixel = upright.Row(y).data();
    EXPECT_EQ(rows[y][0], Colour(pixel[2], pixel[1], pixel[0]));
  }
  EXPECT_EQ(rows[1][1], Colour(0, 0, 0));
}

}  // namespace
}  // namespace trevask
