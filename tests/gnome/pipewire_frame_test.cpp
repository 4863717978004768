// Trevask's reader of a PipeWire video stream, against the session's own
// PipeWire and its session manager, with a source that plays Mutter's part
// for a window that does not change: its one frame must be read, whole and
// exact, within the bound, though no cycle the source starts brings it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "capture/pixel_format.h"
#include "e2e/run_program.h"
#include "gnome/gnome_session.h"
#include "interfaces/rgb24_copy.h"
#include "platform/portal/pipewire_frame.h"
#include "platform/posix/deadline.h"
#include "support/poll.h"
#include "support/test_pattern.h"

#ifndef TREVASK_GNOME_STILL_SOURCE
#error "the build must say where gnome_still_source is (TREVASK_GNOME_STILL_SOURCE)"
#endif

namespace trevask::testing {
namespace {

// The node id that `source` wrote to `path`; none when it ended, or wrote
// none within half a minute.
std::optional<std::uint32_t> NodeOfSource(const std::string& path, BackgroundProgram& source) {
  std::optional<std::uint32_t> node;
  PollUntil(
      [&] {
        std::ifstream file(path);
        std::uint32_t written = 0;
        if (file >> written) node = written;
        return node.has_value() || !source.Running();
      },
      std::chrono::seconds(30));
  return node;
}

// While it lives, libpipewire in this process reaches the session's daemon.
class SessionPipeWire {
 public:
  explicit SessionPipeWire(const std::string& runtime_dir) {
    ::setenv("PIPEWIRE_RUNTIME_DIR", runtime_dir.c_str(), 1);
  }
  ~SessionPipeWire() { ::unsetenv("PIPEWIRE_RUNTIME_DIR"); }
  SessionPipeWire(const SessionPipeWire&) = delete;
  SessionPipeWire& operator=(const SessionPipeWire&) = delete;
};

// Whether `frame` is `picture`, pixel for pixel.
::testing::AssertionResult FrameShows(const ScreenFrame& frame, const TestPicture& picture) {
  if (frame.width != picture.width || frame.height != picture.height) {
    return ::testing::AssertionFailure() << "a " << frame.width << "x" << frame.height << " frame";
  }
  if (!IsConvertible(frame.format)) return ::testing::AssertionFailure() << "an unknown format";
  Rgb24Copy copy(frame.width, frame.height);
  ConvertFrameToBgr24(frame, copy);
  for (int y = 0; y < picture.height; ++y) {
    const auto row = copy.Row(y);
    for (int x = 0; x < picture.width; ++x) {
      const auto at = static_cast<std::size_t>(x) * 3;
      const Rgb got{.red = row[at + 2], .green = row[at + 1], .blue = row[at]};
      if (!(got == picture.At(x, y))) {
        return ::testing::AssertionFailure() << "differs first at " << x << "," << y;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(GnomePipeWireFrameTest, AStillSourcesOneFrameThoughNoCycleOfItsOwnBringsIt) {
  GnomeSession session({{640, 400}});
  const std::string node_file = session.Home() + "/still-source-node";
  ProgramOptions options;
  options.arguments = {node_file, "640", "400"};
  options.environment = {{"XDG_RUNTIME_DIR", session.RuntimeDir()}, {"HOME", session.Home()}};
  options.user_id = session.UserId();
  options.working_directory = session.Home();
  BackgroundProgram source(TREVASK_GNOME_STILL_SOURCE, options);
  const std::optional<std::uint32_t> node = NodeOfSource(node_file, source);
  ASSERT_TRUE(node) << "the source offered no stream";

  const SessionPipeWire pipewire(session.RuntimeDir());
  const ScreenFrame frame = ReadPipeWireFrame(*node, DeadlineAfter(kDisplayAnswerBound));
  EXPECT_TRUE(FrameShows(frame, MakeTestPattern(640, 400)));
}

}  // namespace
}  // namespace trevask::testing
