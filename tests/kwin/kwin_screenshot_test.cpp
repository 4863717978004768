// KWin's screenshot interface as the back-end uses it, against a stand-in
// KWin on a private bus: what it asks for, how it reads the picture, and
// every way a KWin can fail it. The real KWin is in tests/kde/.
#include "platform/kwin/kwin_screenshot.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "capture/pixel_format.h"
#include "dbus/private_bus.h"
#include "fakes/fake_kwin_screenshot.h"
#include "interfaces/errors.h"

namespace trevask {
namespace {

using std::chrono::milliseconds;
using testing::FakeCaptureAnswer;
using testing::FakeKwinScreenShot;
using testing::KwinPicture;
using testing::PrivateBus;

constexpr std::uint32_t kArgb32 = 5;

// ARGB32 words in the machine's order, rows `stride` bytes apart; the bytes
// between a row's end and the next row are 0xEE.
std::vector<std::uint8_t> Argb32Rows(const std::vector<std::vector<std::uint32_t>>& rows,
                                     std::size_t stride) {
  // Filling with 0xEE first makes padding visible: a reader that took rows as tightly packed would
  // pick up 0xEE bytes as pixels. The last row is padded too, so 2 rows at stride 16 give 32
  // bytes.
  std::vector<std::uint8_t> bytes(rows.size() * stride, 0xEE);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    // Needs `stride` to be at least four times the row's pixel count, or the last row would be
    // written past the end of the vector.
    std::memcpy(&bytes[y * stride], rows[y].data(), rows[y].size() * 4);
  }
  return bytes;
}

// Counts the entries for ".", ".." and the descriptor that reads the folder as well, so the result
// is too high by a constant. It serves only to compare one moment with another.
int OpenDescriptors() {
  int count = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (::readdir(folder) != nullptr) ++count;
    ::closedir(folder);
  }
  return count;
}

class KwinScreenShotTest : public ::testing::Test {
 protected:
  // Declared before `bus_`, whose initializer asks it for the address; it is also destroyed after
  // `bus_`, so the connection goes before the daemon does.
  PrivateBus daemon_;
  SessionBus bus_{daemon_.Address()};
};

TEST_F(KwinScreenShotTest, AsksForTheScreenWithoutThePointerInDevicePixels) {
  // 3x2 pixels in rows of 16 bytes: the last 4 of each are padding.
  const std::vector<std::vector<std::uint32_t>> rows = {
      {0xFFFF0000, 0xFF00FF00, 0xFF0000FF},
      {0xFF102030, 0xFFFFFFFF, 0xFF000000},
  };
  const FakeKwinScreenShot kwin(daemon_.Address(),
                                KwinPicture(kArgb32, 3, 2, 16, Argb32Rows(rows, 16)));
  const ScreenFrame frame =
      CaptureKwinScreen(bus_, "DP-2", false, DeadlineAfter(std::chrono::seconds(10)));

  const std::vector<testing::FakeCaptureCall> calls = kwin.Calls();
  // Stops the test here if the call is missing, since `calls[0]` is read next.
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].screen, "DP-2");
  // Compares the whole map, so an extra option fails the test just as a missing or wrong one does.
  EXPECT_EQ(calls[0].options,
            (std::map<std::string, bool>{{"include-cursor", false}, {"native-resolution", true}}));
  EXPECT_TRUE(calls[0].had_pipe);

  EXPECT_EQ(frame.width, 3);
  EXPECT_EQ(frame.height, 2);
  EXPECT_EQ(frame.stride, 16);
  EXPECT_EQ(frame.transform, FrameTransform::kNormal);
  // Conversion is tried only on a format that passes this check.
  ASSERT_TRUE(IsConvertible(frame.format));
  Rgb24Copy out(3, 2);
  ConvertFrameToBgr24(frame, out);
  const std::vector<std::uint8_t> top(out.Row(0).begin(), out.Row(0).end());
  const std::vector<std::uint8_t> bottom(out.Row(1).begin(), out.Row(1).end());
  // Blue, green, red bytes.
  EXPECT_EQ(top, (std::vector<std::uint8_t>{0, 0, 255, 0, 255, 0, 255, 0, 0}));
  // The word 0xFF102030 has red 0x10, green 0x20 and blue 0x30, so it comes out as 0x30, 0x20,
  // 0x10; alpha is dropped. Nine bytes for three pixels also shows that no padding got in.
  EXPECT_EQ(bottom, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 255, 255, 255, 0, 0, 0}));

  // Asked for, the pointer.
  CaptureKwinScreen(bus_, "DP-2", true, DeadlineAfter(std::chrono::seconds(10)));
  ASSERT_EQ(kwin.Calls().size(), 2U);
  EXPECT_EQ(kwin.Calls()[1].options,
            (std::map<std::string, bool>{{"include-cursor", true}, {"native-resolution", true}}));
}

// Each way KWin can fail the capture raises EScreenUnavailable, saying why,
// by the deadline, and leaves no descriptor open.
TEST_F(KwinScreenShotTest, EveryFailureRaisesByTheDeadline) {
  // Two rows of three 4-byte pixels without padding make 24 bytes, and `half` is the first row, 12
  // bytes. The byte counts in the expected messages come from these sizes.
  const std::vector<std::uint8_t> whole = Argb32Rows({{1, 2, 3}, {4, 5, 6}}, 12);
  const std::vector<std::uint8_t> half(whole.begin(), whole.begin() + 12);
  // Starts from a good answer each time and applies one change, so a case fails for that change
  // alone.
  auto picture = [&whole](auto change) {
    FakeCaptureAnswer answer = KwinPicture(kArgb32, 3, 2, 12, whole);
    change(answer);
    return answer;
  };
  auto without = [](const char* key) {
    return [key](FakeCaptureAnswer& answer) {
      std::erase_if(answer.entries, [key](const auto& entry) { return entry.first == key; });
    };
  };
  // Replaces the value of an entry that is already there, its type included: 3.0 turns the width
  // into a floating-point value. A key that is not among the entries changes nothing.
  auto with = [](const char* key, auto value) {
    return [key, value](FakeCaptureAnswer& answer) {
      for (auto& entry : answer.entries) {
        if (entry.first == key) entry.second = value;
      }
    };
  };
  FakeCaptureAnswer refused;
  refused.kind = FakeCaptureAnswer::Kind::kError;
  refused.error_name = "org.kde.KWin.ScreenShot2.Error.NoAuthorized";
  refused.error_message = "The process is not authorized to take a screenshot";
  FakeCaptureAnswer silent;
  silent.kind = FakeCaptureAnswer::Kind::kNothing;

  struct Case {
    const char* name;
    std::optional<FakeCaptureAnswer> answer;  // none: no KWin on the bus
    // A part of the error's message that must appear in it.
    const char* says;
  };
  const Case cases[] = {
      {"no KWin", std::nullopt, "ServiceUnknown"},
      {"refused", refused, "NoAuthorized"},
      {"no reply", silent, "CaptureScreen failed"},
      {"no stride", picture(without("stride")), "no stride"},
      {"no format", picture(without("format")), "no format"},
      {"a width of another type", picture(with("width", 3.0)), "no width"},
      {"not raw pixels", picture(with("type", std::string("png"))), "\"png\""},
      {"an unknown format", picture(with("format", std::uint32_t{26})), "QImage format 26"},
      {"the empty picture", KwinPicture(0, 0, 0, 0, {}), "QImage format 0"},
      {"a height of 0", picture(with("height", std::uint32_t{0})), "cannot be"},
      {"rows too short", picture(with("stride", std::uint32_t{8})), "cannot be"},
      {"pipe closed at once", picture([](FakeCaptureAnswer& a) { a.pixels.clear(); }),
       "after 0 of the 24 bytes"},
      {"pipe closed early", picture([&half](FakeCaptureAnswer& a) { a.pixels = half; }),
       "after 12 of the 24 bytes"},
      {"pipe held open, bytes missing", picture([&half](FakeCaptureAnswer& a) {
         a.pixels = half;
         // With the writing end still open the reader sees no end of file after 12 bytes, so only
         // the deadline can end the read. That is why this message differs from the one for a pipe
         // closed early.
         a.hold_pipe_open = true;
       }),
       "12 of the 24 bytes of the picture when time ran out"},
  };
  const int descriptors = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeKwinScreenShot> kwin;
    if (c.answer) kwin.emplace(daemon_.Address(), *c.answer);
    const auto started = std::chrono::steady_clock::now();
    try {
      CaptureKwinScreen(bus_, "Virtual-0", false, DeadlineAfter(milliseconds(700)));
      ADD_FAILURE() << "no error raised";
    } catch (const EScreenUnavailable& error) {
      EXPECT_NE(error.Message().find(c.says), std::string::npos) << error.Message();
    }
    // Looser than the 700 ms deadline, to leave room for a slow machine while still catching a
    // capture that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    kwin.reset();
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

TEST_F(KwinScreenShotTest, OfferedOnlyWhileTheServiceIsOnTheBus) {
  // Makes a new deadline for each query, so time spent on one is not taken from the next.
  const auto deadline = [] { return DeadlineAfter(std::chrono::seconds(10)); };
  EXPECT_FALSE(OffersKwinScreenShot(bus_, deadline()));
  {
    // The service exists only within this block; its destruction at the closing brace is what the
    // query after it must notice.
    const FakeKwinScreenShot kwin(daemon_.Address(), KwinPicture(kArgb32, 1, 1, 4, {0, 0, 0, 0}));
    EXPECT_TRUE(OffersKwinScreenShot(bus_, deadline()));
  }
  EXPECT_FALSE(OffersKwinScreenShot(bus_, deadline()));
  // No bus at all: nothing is offered, and nothing is raised.
  const SessionBus nowhere("unix:path=/nonexistent/bus");
  // The query has to turn a failed connection into false, because an exception here would fail the
  // test.
  EXPECT_FALSE(OffersKwinScreenShot(nowhere, deadline()));
}

}  // namespace
}  // namespace trevask
