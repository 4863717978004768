// The X11 screen backend against a real X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "capture/capture_screen.h"
#include "capture/screen_bitmap.h"
#include "interfaces/errors.h"
#include "platform/xcb/xcb_screen.h"
#include "support/picture_rows.h"
#include "x11/screen_pattern.h"
#include "x11/xvfb.h"

namespace trevask::testing {
namespace {

struct Captured {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  Rgb At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

Captured ToPixels(const CaptureBitmap& bitmap) {
  const Rgb24Copy copy = ReadAllRows(bitmap.Rows());
  Captured captured{copy.Width(), copy.Height(), {}};
  for (int y = 0; y < copy.Height(); ++y) {
    const auto row = copy.Row(y);
    for (int x = 0; x < copy.Width(); ++x) {
      const auto i = static_cast<std::size_t>(x) * 3;
      captured.pixels.push_back({row[i + 2], row[i + 1], row[i]});  // bytes are blue, green, red
    }
  }
  return captured;
}

// Captures the primary screen of `display` the way a run does.
Captured CaptureDisplay(const std::string& display) {
  const ScopedDisplay scoped(display.c_str());
  XcbScreen screen;
  ScreenBitmap bitmap;
  CaptureScreen(bitmap, screen);
  return ToPixels(bitmap);
}

// A test X server with this process connected to it, as a run connects.
struct ConnectedScreen {
  explicit ConnectedScreen(const std::string& geometry, const std::vector<std::string>& extra = {})
      : server(geometry, extra) {}
  Xvfb server;
  ScopedDisplay display{server.Display().c_str()};
  XcbScreen screen;
};

std::vector<std::string> WithoutSharedMemory(bool shared) {
  return shared ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"};
}

// The pattern as a display with channels of `red`, `green`, `blue` bits shows
// it, from (x0, y0) of the pattern.
void ExpectShows(const Captured& captured, const TestPicture& pattern, int x0, int y0, int red_bits,
                 int green_bits, int blue_bits) {
  int wrong = 0;
  for (int y = 0; y < captured.height; ++y) {
    for (int x = 0; x < captured.width; ++x) {
      const Rgb on_screen = pattern.At(x0 + x, y0 + y);
      const Rgb expected{AsShown(on_screen.red, red_bits), AsShown(on_screen.green, green_bits),
                         AsShown(on_screen.blue, blue_bits)};
      const Rgb got = captured.At(x, y);
      if (got != expected && ++wrong <= 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{got.red} << ","
                      << int{got.green} << "," << int{got.blue} << "; expected "
                      << int{expected.red} << "," << int{expected.green} << ","
                      << int{expected.blue};
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

struct ServerCase {
  const char* name;
  int width;
  int height;
  int depth;
  std::vector<std::string> extra;  // Xvfb arguments
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

class CaptureTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(CaptureTest, CopiesTheScreenPixelForPixel) {
  const ServerCase& server_case = GetParam();
  const std::string geometry = std::to_string(server_case.width) + "x" +
                               std::to_string(server_case.height) + "x" +
                               std::to_string(server_case.depth);
  Xvfb server(geometry, server_case.extra);
  const TestPicture pattern = MakeTestPattern(server_case.width, server_case.height);
  ShowOnRoot(server.Display(), pattern);

  const Captured captured = CaptureDisplay(server.Display());
  ASSERT_EQ(captured.width, server_case.width);
  ASSERT_EQ(captured.height, server_case.height);
  if (server_case.depth == 16) {
    ExpectShows(captured, pattern, 0, 0, 5, 6, 5);
  } else {
    ExpectShows(captured, pattern, 0, 0, 8, 8, 8);
  }
  // The corners and the pure colours, spelled out.
  EXPECT_EQ(captured.At(4, 4), (Rgb{255, 0, 0}));
  EXPECT_EQ(captured.At(16, 4), (Rgb{0, 255, 0}));
  EXPECT_EQ(captured.At(28, 4), (Rgb{0, 0, 255}));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, CaptureTest,
    ::testing::Values(ServerCase{"Depth24SharedMemory", 203, 101, 24, {}},
                      ServerCase{"Depth24Requests", 203, 101, 24, {"-extension", "MIT-SHM"}},
                      // Many strips through the segment, the last one short.
                      ServerCase{"Depth24SharedMemoryStrips", 1001, 703, 24, {}},
                      ServerCase{"Depth16OddWidthStrips", 997, 301, 16, {}},
                      ServerCase{"Depth16SharedMemory", 203, 101, 16, {}},
                      ServerCase{"Depth16Requests", 203, 101, 16, {"-extension", "MIT-SHM"}},
                      // Without BIG-REQUESTS a request holds at most 256 KiB: many bands.
                      ServerCase{"Depth24ManyBands",
                                 1001,
                                 703,
                                 24,
                                 {"-extension", "MIT-SHM", "-extension", "BIG-REQUESTS"}},
                      ServerCase{"Depth16OddWidthBands",
                                 997,
                                 301,
                                 16,
                                 {"-extension", "MIT-SHM", "-extension", "BIG-REQUESTS"}},
                      ServerCase{"NoRandR", 160, 90, 24, {"-extension", "RANDR"}}),
    [](const auto& test) { return std::string(test.param.name); });

// Runs xrandr against `display`; true when it succeeded.
bool RunXrandr(const std::string& display, const std::string& arguments) {
  const std::string command = "xrandr -display " + display + " " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST(PrimaryMonitorTest, CapturesOnlyThePrimaryMonitor) {
  Xvfb server("320x240x24");
  const TestPicture pattern = MakeTestPattern(320, 240);
  ShowOnRoot(server.Display(), pattern);
  // Two monitors side by side; the primary one is the right one, lower down.
  ASSERT_TRUE(RunXrandr(server.Display(), "--setmonitor left 100/26x240/63+0+0 none"));
  ASSERT_TRUE(RunXrandr(server.Display(), "--setmonitor '*right' 211/56x187/49+100+31 none"));

  const Captured captured = CaptureDisplay(server.Display());
  ASSERT_EQ(captured.width, 211);
  ASSERT_EQ(captured.height, 187);
  ExpectShows(captured, pattern, 100, 31, 8, 8, 8);
}

TEST(PrimaryMonitorTest, WithoutAPrimaryMonitorCapturesTheWholeRoot) {
  Xvfb server("320x240x24");
  ASSERT_TRUE(RunXrandr(server.Display(), "--setmonitor left 100/26x240/63+0+0 none"));
  const Captured captured = CaptureDisplay(server.Display());
  EXPECT_EQ(captured.width, 320);
  EXPECT_EQ(captured.height, 240);
}

// A monitor that lies wholly off the root window has no pixels to read: an
// empty picture, and no error.
TEST(PrimaryMonitorTest, OffTheRootGivesAnEmptyPicture) {
  Xvfb server("320x240x24");
  ASSERT_TRUE(RunXrandr(server.Display(), "--setmonitor '*beyond' 100/26x100/26+400+300 none"));
  const Captured captured = CaptureDisplay(server.Display());
  EXPECT_EQ(captured.width, 0);
  EXPECT_EQ(captured.height, 0);
}

// What the server refuses to copy (here: an area beyond the root window)
// fails the copy, whichever way it goes: never a white or partial picture.
TEST(CopyAreaTest, WhatTheServerRefusesFailsTheCopy) {
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared memory" : "plain GetImage");
    ConnectedScreen connected("64x32x24", WithoutSharedMemory(shared));
    ShowOnRoot(connected.server.Display(), MakeTestPattern(64, 32));
    xcb_connection_t* connection = connected.screen.Connection();
    const ImageLayout layout = connected.screen.QueryImageLayout();
    const MonitorRect beyond{0, 0, 100, 50};
    const std::size_t stride = 100 * 4;
    std::vector<std::uint8_t> pixels(stride * 50);
    const SharedSegment strips(connection, connected.screen.QuerySharedMemory(),
                               StripSegmentBytes(stride, 50));
    EXPECT_EQ(strips.Segment() != 0, shared);
    EXPECT_THROW(
        CopyArea(connection, xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root, beyond,
                 layout, stride, pixels.data(), strips),
        EScreenUnavailable);
  }
}

// A strip refused after others were read (the area runs off the root
// window's bottom) fails the copy too, and lets the server go: another
// client is served at once, and this connection reads on.
TEST(CopyAreaTest, ARefusedStripFailsTheCopyAndLetsTheServerGo) {
  ConnectedScreen connected("1024x300x24");
  const TestPicture pattern = MakeTestPattern(1024, 300);
  ShowOnRoot(connected.server.Display(), pattern);
  xcb_connection_t* connection = connected.screen.Connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const ImageLayout layout = connected.screen.QueryImageLayout();
  const std::size_t stride = 1024 * 4;
  const MonitorRect taller{0, 0, 1024, 400};
  ASSERT_LT(StripRows(stride, taller.height) * 3, 300);  // strips were read before the refusal
  std::vector<std::uint8_t> pixels(stride * 400);
  const SharedSegment strips(connection, connected.screen.QuerySharedMemory(),
                             StripSegmentBytes(stride, 400));
  ASSERT_NE(strips.Segment(), 0U);
  EXPECT_THROW(CopyArea(connection, root, taller, layout, stride, pixels.data(), strips),
               EScreenUnavailable);

  // Held by a grab never let go, the server would keep this one waiting
  // until the bound, and the capture would fail.
  ExpectShows(CaptureDisplay(connected.server.Display()), pattern, 0, 0, 8, 8, 8);
  const MonitorRect whole{0, 0, 1024, 300};
  CopyArea(connection, root, whole, layout, stride, pixels.data(), strips);
  for (int x = 0; x < 1024; ++x) {  // the last row, the last strip's: blue, green, red, unused
    const std::uint8_t* pixel = &pixels[stride * 299 + 4 * static_cast<std::size_t>(x)];
    ASSERT_EQ((Rgb{pixel[2], pixel[1], pixel[0]}), pattern.At(x, 299)) << "x " << x;
  }
}

TEST(ScreenTest, SharesMemoryWithTheServerWhereItCan) {
  for (const bool offered : {true, false}) {
    ConnectedScreen connected("64x32x24", WithoutSharedMemory(offered));
    const SharedMemorySupport support = connected.screen.QuerySharedMemory();
    EXPECT_EQ(support.segments, offered);
    EXPECT_EQ(support.file_handles, offered);
  }
}

// The picture is the bitmap's own: the screen changing after the capture
// changes nothing the encoder reads.
TEST(ScreenTest, ThePictureStaysAsCaptured) {
  ConnectedScreen connected("50x40x24");
  ShowOnRoot(connected.server.Display(), MakeTestPattern(50, 40));
  ScreenBitmap bitmap;
  CaptureScreen(bitmap, connected.screen);
  const Captured first = ToPixels(bitmap);
  ShowOnRoot(connected.server.Display(), TestPicture{50, 40, std::vector<Rgb>(2000, Rgb{1, 2, 3})});
  EXPECT_EQ(ToPixels(bitmap).pixels, first.pixels);
}

// The picture stays readable after the connection is given back, as the
// encoder reads it after the device context is released.
TEST(ScreenTest, ThePictureOutlivesTheConnection) {
  ConnectedScreen connected("50x40x24");
  const TestPicture pattern = MakeTestPattern(50, 40);
  ShowOnRoot(connected.server.Display(), pattern);
  ScreenBitmap bitmap;
  CaptureScreen(bitmap, connected.screen);
  connected.screen.Release();
  ExpectShows(ToPixels(bitmap), pattern, 0, 0, 8, 8, 8);
}

TEST(ScreenTest, NoServerRaisesAtTheCapture) {
  for (const char* display : {static_cast<const char*>(nullptr), ":9999", "nohost:0"}) {
    const ScopedDisplay scoped(display);
    XcbScreen screen;  // connecting never raises
    ScreenBitmap bitmap;
    EXPECT_THROW(CaptureScreen(bitmap, screen), EScreenUnavailable)
        << (display ? display : "unset");
  }
}

TEST(ScreenTest, ReleasedConnectionIsNotUsedAgain) {
  ConnectedScreen connected("64x32x24");
  EXPECT_EQ(connected.screen.CopyPrimaryScreen().width, 64);
  connected.screen.Release();
  EXPECT_THROW(connected.screen.CopyPrimaryScreen(), EScreenUnavailable);
}

}  // namespace
}  // namespace trevask::testing
