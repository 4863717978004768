#include "capture/desktop_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_screen.h"
#include "capture/pixel_format.h"
#include "capture/pointer_overlay.h"
#include "capture/window_list.h"
#include "interfaces/errors.h"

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

// A desktop whose every pixel is its own colour: red and green its place in
// the desktop's coordinates plus 16, blue `tag`. It records the areas it was
// asked to read; with `whole_only` it reads nothing but the whole desktop,
// as a back-end without a way to read a part does.
class DesktopScreen final : public ScreenDC {
 public:
  DesktopScreen(std::vector<MonitorInfo> monitors, bool whole_only)
      : monitors_(std::move(monitors)), whole_only_(whole_only) {}
  ScreenFrame CopyPrimaryScreen() override { return {}; }
  std::vector<MonitorInfo> ListMonitors() override { return monitors_; }
  ScreenFrame CopyMonitor(std::size_t) override { return {}; }
  std::vector<PlacedFrame> CopyDesktop() override { return Read(DesktopBounds(monitors_), 1); }
  std::vector<PlacedFrame> CopyRegion(const DesktopRect& area) override {
    if (whole_only_) return CopyDesktop();
    read.push_back(area);
    return Read(area, 2);
  }
  std::vector<WindowInfo> ListWindows() override { return windows; }
  WindowInfo LocateWindow(const std::string& which) override {
    for (const WindowInfo& window : windows) {
      if (window.id == which) return window;
    }
    throw EScreenUnavailable("There is no window " + which);
  }
  std::vector<PlacedFrame> CopyWindow(const WindowInfo& /*window*/,
                                      const DesktopRect& shown) override {
    return CopyRegion(shown);
  }
  std::optional<PointerImage> IncludePointer() override { return pointer; }
  void Release() override {}
  std::vector<DesktopRect> read;
  std::vector<WindowInfo> windows;
  std::optional<PointerImage> pointer;

 private:
  static std::vector<PlacedFrame> Read(const DesktopRect& area, std::uint8_t tag) {
    std::vector<PlacedFrame> pieces;
    pieces.push_back({Frame(area.width, area.height, tag), area});
    auto& data = dynamic_cast<Pixels&>(*pieces.front().frame.memory).data;
    for (int y = 0; y < area.height; ++y) {
      for (int x = 0; x < area.width; ++x) {
        data[static_cast<std::size_t>(y * area.width + x)] =
            static_cast<std::uint32_t>(area.x + x + 16) << 16 |
            static_cast<std::uint32_t>(area.y + y + 16) << 8 | tag;
      }
    }
    return pieces;
  }
  std::vector<MonitorInfo> monitors_;
  bool whole_only_;
};

// Keeps the frame it is given, for the test to read.
class KeptFrame final : public CaptureBitmap {
 public:
  int Width() const override { return frame.width; }
  int Height() const override { return frame.height; }
  void Assign(ScreenFrame given) override { frame = std::move(given); }
  PictureRows Rows() const override { return {}; }
  void WaitForCapture() const override {}
  ScreenFrame frame;
};

struct RegionCase {
  const char* name;
  std::vector<MonitorInfo> monitors;
  DesktopRect region;  // from the top-left of the picture of every monitor
  // The picture's rows as Colours gives them, the blue of each pixel left
  // out ("RRGG"; "----" black); none when the region is refused.
  std::optional<std::vector<std::string>> rows;
};

// The rows of `frame` as "RRGG" per pixel, "----" for black.
std::vector<std::string> RedGreen(const ScreenFrame& frame) {
  std::vector<std::string> rows;
  for (const auto& row : Colours(frame)) {
    std::string& text = rows.emplace_back();
    for (const std::string& pixel : row) {
      text += pixel == "000000" ? "----" : pixel.substr(0, 4);
      text += ' ';
    }
    text.pop_back();
  }
  return rows;
}

class CaptureRegionTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(CaptureRegionTest, TakesJustTheRectangleBlackWhereNoMonitorIs) {
  const RegionCase& c = GetParam();
  const MonitorChoice choice{MonitorChoice::Kind::kRegion, {}, c.region};
  for (const bool whole_only : {false, true}) {
    SCOPED_TRACE(whole_only ? "cut from the whole desktop" : "read alone");
    DesktopScreen screen(c.monitors, whole_only);
    KeptFrame bitmap;
    if (!c.rows) {
      try {
        CaptureScreen(bitmap, screen, choice);
        ADD_FAILURE() << "a region outside the desktop was taken";
      } catch (const EScreenUnavailable& error) {
        const DesktopRect desktop = DesktopBounds(c.monitors);
        EXPECT_EQ(error.Message(), "The region " + GeometryText(c.region) +
                                       " is not wholly inside the desktop, which is " +
                                       std::to_string(desktop.width) + "x" +
                                       std::to_string(desktop.height));
      }
      EXPECT_TRUE(screen.read.empty());
      continue;
    }
    CaptureScreen(bitmap, screen, choice);
    EXPECT_EQ(RedGreen(bitmap.frame), *c.rows);
    if (!whole_only) {
      const DesktopRect desktop = DesktopBounds(c.monitors);
      EXPECT_EQ(screen.read,
                (std::vector<DesktopRect>{{desktop.x + c.region.x, desktop.y + c.region.y,
                                           c.region.width, c.region.height}}));
    }
  }
}

// Desktops of a few pixels. "Gap": a 2x2 monitor at (-2, -1) and a 2x1 one
// at (0, 1), so the desktop's origin is (-2, -1) and its picture 4x3, with
// no monitor at its top right. Coordinates in the rows are the desktop's own
// plus 16 (0x0E is -2, 0x0F is -1, 0x10 is 0).
const std::vector<MonitorInfo> kGap{Monitor(-2, -1, 2, 2), Monitor(0, 1, 2, 1)};
const std::vector<MonitorInfo> kSideBySide{Monitor(0, 0, 2, 2), Monitor(2, 0, 2, 2)};

INSTANTIATE_TEST_SUITE_P(
    Desktops, CaptureRegionTest,
    ::testing::Values(
        RegionCase{"WholeDesktop",
                   kGap,
                   {0, 0, 4, 3},
                   {{"0E0F 0F0F ---- ----", "0E10 0F10 ---- ----", "---- ---- 1011 1111"}}},
        RegionCase{"AcrossTheGap", kGap, {1, 1, 2, 2}, {{"0F10 ----", "---- 1011"}}},
        RegionCase{"AllInTheGap", kGap, {2, 0, 2, 1}, {{"---- ----"}}},
        RegionCase{"OnePixelAtTheFarCorner", kGap, {3, 2, 1, 1}, {{"1111"}}},
        RegionCase{"AcrossTwoMonitors", kSideBySide, {1, 1, 2, 1}, {{"1111 1211"}}},
        RegionCase{"PastTheRightEdge", kGap, {3, 0, 2, 1}, std::nullopt},
        RegionCase{"PastTheBottomEdge", kGap, {0, 2, 1, 2}, std::nullopt},
        RegionCase{"WhollyOutside", kSideBySide, {10, 10, 1, 1}, std::nullopt},
        RegionCase{"EdgeBeyondTheIntRange", kSideBySide, {2147483646, 0, 1, 1}, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

// The pointer over a 4x3 frame of Frame's colours (red the column, green the
// row, blue 0x40), placed at (10, 20) on the desktop. The pointer is 2x2:
// an opaque white pixel, a half-transparent red one (premultiplied: 0x80
// red at alpha 0x80), a clear one and an opaque black one.
struct PointerCase {
  const char* name;
  DesktopRect pointer;  // where the image lies, in the desktop's pixels
  std::vector<std::string> rows;
  bool missed = false;  // the pointer is nowhere on the picture
  int frame_width = 4;  // the frame's size, where it is a scaled picture
  int frame_height = 3;
};

class DrawPointerTest : public ::testing::TestWithParam<PointerCase> {};

TEST_P(DrawPointerTest, BlendsTheImageByItsAlphaWhereItLies) {
  const PointerCase& c = GetParam();
  const PointerImage pointer{.place = c.pointer,
                             .pixels = {0xFFFFFFFF, 0x80800000, 0x00000000, 0xFF000000}};
  ScreenFrame frame = Frame(c.frame_width, c.frame_height, 0x40);
  const std::uint8_t* original = frame.pixels;
  const ScreenFrame drawn = DrawPointer(std::move(frame), {10, 20, 4, 3}, pointer);
  std::vector<std::string> rows;
  for (const auto& row : Colours(drawn)) {
    std::string& text = rows.emplace_back();
    for (const std::string& pixel : row) text += pixel + " ";
    text.pop_back();
  }
  EXPECT_EQ(rows, c.rows);
  // A pointer that misses the picture leaves the frame as it was, uncopied.
  EXPECT_EQ(drawn.pixels == original, c.missed);
}

INSTANTIATE_TEST_SUITE_P(
    Places, DrawPointerTest,
    ::testing::Values(PointerCase{"AtTheCorner",
                                  {10, 20, 2, 2},
                                  {"FFFFFF 800020 020040 030040", "000140 000000 020140 030140",
                                   "000240 010240 020240 030240"}},
                      PointerCase{"InTheMiddle",
                                  {11, 21, 2, 2},
                                  {"000040 010040 020040 030040", "000140 FFFFFF 810020 030140",
                                   "000240 010240 000000 030240"}},
                      PointerCase{"HalfAboveAndLeft",
                                  {9, 19, 2, 2},
                                  {"000000 010040 020040 030040", "000140 010140 020140 030140",
                                   "000240 010240 020240 030240"}},
                      PointerCase{"PastTheBottomRight",
                                  {13, 22, 2, 2},
                                  {"000040 010040 020040 030040", "000140 010140 020140 030140",
                                   "000240 010240 020240 FFFFFF"}},
                      PointerCase{"WhollyOutside",
                                  {14, 20, 2, 2},
                                  {"000040 010040 020040 030040", "000140 010140 020140 030140",
                                   "000240 010240 020240 030240"},
                                  true},
                      // A frame of twice the place's size: the corner moves to (2, 2) of
                      // it, and the image keeps its own size.
                      PointerCase{"InAScaledFrame",
                                  {11, 21, 2, 2},
                                  {"000040 010040 020040 030040 040040 050040 060040 070040",
                                   "000140 010140 020140 030140 040140 050140 060140 070140",
                                   "000240 010240 FFFFFF 810120 040240 050240 060240 070240",
                                   "000340 010340 020340 000000 040340 050340 060340 070340",
                                   "000440 010440 020440 030440 040440 050440 060440 070440",
                                   "000540 010540 020540 030540 040540 050540 060540 070540"},
                                  false,
                                  8,
                                  6}),
    [](const auto& test) { return std::string(test.param.name); });

// A window is read where it shows: its place cut to the desktop, black where
// no monitor is, and never another window or an empty picture in its place.
TEST(CaptureWindowTest, TakesThePartOfTheWindowTheDesktopShows) {
  DesktopScreen screen(kGap, /*whole_only=*/false);
  screen.windows = {{.id = "inside", .place = {-1, 0, 2, 2}, .title = "a"},
                    {.id = "over the edge", .place = {1, 0, 5, 5}, .title = "b"},
                    {.id = "away", .place = {2, 0, 3, 3}, .title = "c"}};
  KeptFrame bitmap;
  CaptureScreen(bitmap, screen, {MonitorChoice::Kind::kWindow, "inside"});
  EXPECT_EQ(RedGreen(bitmap.frame), (std::vector<std::string>{"0F10 ----", "---- 1011"}));
  CaptureScreen(bitmap, screen, {MonitorChoice::Kind::kWindow, "over the edge"});
  EXPECT_EQ(RedGreen(bitmap.frame), (std::vector<std::string>{"----", "1111"}));
  EXPECT_EQ(screen.read, (std::vector<DesktopRect>{{-1, 0, 2, 2}, {1, 0, 1, 2}}));

  try {
    CaptureScreen(bitmap, screen, {MonitorChoice::Kind::kWindow, "away"});
    ADD_FAILURE() << "a window off the desktop was taken";
  } catch (const EScreenUnavailable& error) {
    EXPECT_EQ(error.Message(), "The window away is not on the desktop: its place is 3x3+2+0");
  }
  EXPECT_EQ(screen.read.size(), 2U);

  // Listed as they can be given to -region; the one off the desktop is not.
  EXPECT_EQ(WindowListLines(screen.windows, kGap),
            (std::vector<std::string>{"inside 2x2+1+1 a", "over the edge 1x2+3+1 b"}));
}

TEST(CaptureWindowTest, ATitleIsListedOnOneLineAndAnUnknownPlaceAsADash) {
  const std::vector<WindowInfo> windows = {
      {.id = "0x1", .place = {0, 0, 1, 1}, .title = "two\r\nlines\tand a \x7F tab"},
      {.id = "4f1e", .place = {}, .title = "nowhere in particular"},
      {.id = "4f1f", .place = {}, .title = ""}};
  EXPECT_EQ(WindowListLines(windows, {Monitor(0, 0, 2, 2)}),
            (std::vector<std::string>{"0x1 1x1+0+0 two  lines and a   tab",
                                      "4f1e - nowhere in particular", "4f1f - "}));
}

// The pointer is drawn from the picture's own corner, whatever was chosen.
TEST(CapturePointerTest, DrawsThePointerWhereItIsInThePicture) {
  DesktopScreen screen(kGap, /*whole_only=*/false);
  // A white pixel at the desktop's (0, 1), which is (2, 2) of the picture
  // of every monitor.
  screen.pointer = PointerImage{.place = {0, 1, 1, 1}, .pixels = {0xFFFFFFFF}};
  screen.windows = {{.id = "w", .place = {-1, 0, 2, 2}, .title = ""}};
  KeptFrame bitmap;
  CaptureScreen(bitmap, screen, {MonitorChoice::Kind::kRegion, {}, {1, 1, 2, 2}}, true);
  EXPECT_EQ(RedGreen(bitmap.frame), (std::vector<std::string>{"0F10 ----", "---- FFFF"}));
  CaptureScreen(bitmap, screen, {MonitorChoice::Kind::kWindow, "w"}, true);
  EXPECT_EQ(RedGreen(bitmap.frame), (std::vector<std::string>{"0F10 ----", "---- FFFF"}));
  CaptureScreen(bitmap, screen, {MonitorChoice::Kind::kAll, {}}, true);
  EXPECT_EQ(RedGreen(bitmap.frame)[2], "---- ---- FFFF 1111");
  // Not asked for: not drawn.
  CaptureScreen(bitmap, screen, {MonitorChoice::Kind::kRegion, {}, {1, 1, 2, 2}}, false);
  EXPECT_EQ(RedGreen(bitmap.frame), (std::vector<std::string>{"0F10 ----", "---- 1011"}));
}

}  // namespace
}  // namespace trevask
