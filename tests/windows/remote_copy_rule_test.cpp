// The Windows rule for a copy that a Remote Desktop session left black, with
// frames made here: Wine runs no remote session, so a refusal can be shown
// only here.
#include "platform/win32/remote_copy_rule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trevask {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A frame of `width` by `height` pixels in `format`, its rows `padding`
// bytes longer than its pixels and those bytes not zero, every pixel black
// but for the bytes `lit` puts at its offset. Stored bottom row first where
// `bottom_up`, as a bitmap of positive height keeps them.
class TestFrame {
 public:
  // One pixel to light. `y` counts from the top of the picture whatever the storage order, and
  // `bytes` go in as they lie in memory, starting at the pixel's first byte. Nothing checks the
  // range, so the pixel must lie in the frame and `bytes` must be no longer than one pixel.
  struct Lit {
    int x = 0;
    int y = 0;
    std::vector<std::uint8_t> bytes;
  };

  TestFrame(int width, int height, PixelFormat format, std::size_t padding = 0,
            std::vector<Lit> lit = {}, bool bottom_up = false) {
    const auto bytes = static_cast<std::size_t>(format.bits_per_pixel / 8);
    // Bytes from one stored row to the next: five 24-bit pixels and 1 byte of padding give 5 * 3 +
    // 1 = 16.
    const std::size_t stride = static_cast<std::size_t>(width) * bytes + padding;
    memory_.assign(stride * static_cast<std::size_t>(height), 0);
    for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
      // With a stride of 16 and padding of 1, byte 15 of each row becomes 0xAB. A check that read
      // whole strides instead of pixels would take a black frame for a lit one.
      for (std::size_t i = stride - padding; i < stride; ++i) memory_[row * stride + i] = 0xAB;
    }
    // The byte offset of picture row `y`. Three rows stored bottom first put row 0 at 2 * stride
    // and row 2 at 0.
    const auto stored_row = [&](int y) {
      return static_cast<std::size_t>(bottom_up ? height - 1 - y : y) * stride;
    };
    for (const Lit& pixel : lit) {
      std::copy(
          pixel.bytes.begin(), pixel.bytes.end(),
          memory_.begin() + static_cast<std::ptrdiff_t>(stored_row(pixel.y) +
                                                        static_cast<std::size_t>(pixel.x) * bytes));
    }
    frame_.width = width;
    frame_.height = height;
    frame_.format = format;
    // Adding the stride to `pixels` must lead one picture row down, so it is negative for a
    // bottom-up frame: with 18-byte rows and a height of 3, the rows start at 36, 18 and 0.
    frame_.stride = static_cast<std::ptrdiff_t>(stride) * (bottom_up ? -1 : 1);
    // Points into `memory_`, which must not be resized from here on; the frame is good only while
    // this object lives.
    frame_.pixels = memory_.data() + stored_row(0);
  }

  const ScreenFrame& Frame() const { return frame_; }

 private:
  std::vector<std::uint8_t> memory_;
  ScreenFrame frame_;
};

constexpr PixelFormat kBgr24{.bits_per_pixel = 24};  // as GetDIBits gives it
constexpr PixelFormat kBgrx32{};
// The 16 bits are stored low byte first, so the bytes 0x20, 0x00 below read as 0x0020, the lowest
// bit of the green mask.
constexpr PixelFormat kRgb565{
    .bits_per_pixel = 16, .red_mask = 0xF800, .green_mask = 0x07E0, .blue_mask = 0x001F};
// Here the byte that is no colour comes first and blue last, the reverse of `kBgrx32`.
constexpr PixelFormat kXrgb32BigEndian{.most_significant_byte_first = true};

TEST(RemoteCopyRuleTest, BlackMeansEveryColourBitClearWhateverTheLayout) {
  struct FrameCase {
    const char* what;
    TestFrame frame;
    bool black;
  };
  // Lit pixels sit at the first, middle and last positions, so a scan that stops short fails. In
  // the 5x3 frame with 16-byte rows, the last pixel starts at 2 * 16 + 4 * 3 = 44 and its red is
  // byte 46, just before the padding. A frame with no pixels does not count as black.
  const FrameCase cases[] = {
      {"black, rows padded with bytes that are not", TestFrame(5, 3, kBgr24, 1), true},
      {"the first pixel's blue", TestFrame(5, 3, kBgr24, 1, {{0, 0, {1, 0, 0}}}), false},
      {"a pixel in the middle's green", TestFrame(5, 3, kBgr24, 1, {{2, 1, {0, 1, 0}}}), false},
      {"the last pixel's red", TestFrame(5, 3, kBgr24, 1, {{4, 2, {0, 0, 1}}}), false},
      {"a fourth byte that is no colour", TestFrame(4, 2, kBgrx32, 0, {{3, 1, {0, 0, 0, 0xFF}}}),
       true},
      {"the last pixel's red, 32 bits", TestFrame(4, 2, kBgrx32, 0, {{3, 1, {0, 0, 1, 0}}}), false},
      {"the lowest bit of 5-6-5 green", TestFrame(3, 2, kRgb565, 2, {{2, 1, {0x20, 0x00}}}), false},
      {"a first byte that is no colour, most significant first",
       TestFrame(2, 2, kXrgb32BigEndian, 0, {{1, 1, {0xFF, 0, 0, 0}}}), true},
      {"blue, most significant first", TestFrame(2, 2, kXrgb32BigEndian, 0, {{1, 1, {0, 0, 0, 1}}}),
       false},
      {"black, stored bottom row first", TestFrame(5, 3, kBgr24, 3, {}, true), true},
      {"the last row's red, stored bottom row first",
       TestFrame(5, 3, kBgr24, 3, {{4, 2, {0, 0, 1}}}, true), false},
      {"no pixels", TestFrame(0, 0, kBgr24), false},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsAllBlack(c.frame.Frame()), c.black);
  }
}

TEST(RemoteCopyRuleTest, RefusesOnlyAllBlackWholeMonitorsInARemoteSession) {
  const TestFrame black(8, 4, kBgr24, 0);
  // Only the very last of the 96 bytes is set: 3 * 24 + 7 * 3 + 2 = 95.
  const TestFrame one_pixel_lit(8, 4, kBgr24, 0, {{7, 3, {0, 0, 1}}});
  struct CopyCase {
    const char* what;
    const TestFrame& frame;
    ScreenCopy copy;
    bool remote_session;
    bool refused;
  };
  // A refusal needs a black frame, a copy of whole monitors and a remote session together. Each
  // accepted case differs from a refused one in just one of these, so dropping any condition from
  // the rule fails a case.
  const CopyCase cases[] = {
      {"the primary, black, remote", black, ScreenCopy::kPrimary, true, true},
      {"a monitor, black, remote", black, ScreenCopy::kMonitor, true, true},
      {"every monitor, black, remote", black, ScreenCopy::kDesktop, true, true},
      {"the primary, one pixel lit, remote", one_pixel_lit, ScreenCopy::kPrimary, true, false},
      {"the primary, black, on the console", black, ScreenCopy::kPrimary, false, false},
      {"every monitor, black, on the console", black, ScreenCopy::kDesktop, false, false},
      {"a region, black, remote", black, ScreenCopy::kRegion, true, false},
      {"a window, black, remote", black, ScreenCopy::kWindow, true, false},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The answer is the refusal's text, and an empty string means that the copy may be used.
    const std::string why = WhyCopyShowsNothing(c.frame.Frame(), c.copy, c.remote_session);
    if (c.refused) {
      // The cause and both remedies.
      EXPECT_THAT(why, AllOf(HasSubstr("Remote Desktop session draws nothing while its window on "
                                       "the client is minimised"),
                             HasSubstr("RemoteDesktop_SuppressWhenMinimized = 2 under "
                                       "HKCU\\Software\\Microsoft\\Terminal Server Client"),
                             HasSubstr("tscon")));
    } else {
      EXPECT_THAT(why, IsEmpty());
    }
  }
}

}  // namespace
}  // namespace trevask
