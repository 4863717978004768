/*
 * Runs the program against a sway session and compares the JPEG it writes, byte for byte, with the
 * reference encoding of grim's pixels. Both checks set up the outputs, draw the test pattern and
 * read the screen with grim before they capture, so the screen must not change in between. The
 * other helpers build the reduced environment of a run and search its libwayland trace for the
 * protocol that was used and the one the offered globals call for.
 */
#include "wayland/wayland_runs.h"

#include <chrono>
#include <optional>
#include <regex>

namespace trevask::testing {
namespace {

bool Traced(const std::string& trace, const char* pattern) {
  return std::regex_search(trace, std::regex(pattern));
}

}  // namespace

ProgramOptions Isolated(const Environment& session) {
  ProgramOptions options;
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR", "TREVASK_CAPTURE",
                           "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DEBUG"}) {
    options.environment[name] = std::nullopt;
  }
  // This must follow the loop above, or the session's own WAYLAND_DISPLAY would be taken away
  // again.
  for (const auto& [name, value] : session) options.environment[name] = value;
  options.timeout = std::chrono::seconds(30);
  return options;
}

void WaylandCaptureTest::ExpectEveryShapeWholeAndUpright(
    SwaySession& sway, const ProgramOptions& options,
    const std::function<void(const ProgramRun&)>& check) {
  struct Case {
    int width;
    int height;
    double scale;
    const char* transform;
  };
  const Case cases[] = {{640, 400, 2.0, "normal"},     {320, 200, 1.0, "90"},
                        {320, 200, 1.0, "180"},        {320, 200, 1.0, "270"},
                        {320, 200, 1.0, "flipped"},    {320, 200, 1.0, "flipped-90"},
                        {640, 400, 2.0, "flipped-270"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.transform) + " at scale " + std::to_string(c.scale));
    sway.ConfigureOutput("HEADLESS-1", c.width, c.height, 0, 0, c.scale, c.transform);
    sway.ShowPattern("HEADLESS-1");
    // The expected size is grim's and not the case's, since a quarter turn swaps the sides:
    // 320x200 at 90 is 200x320 upright.
    const GrimPicture shown = sway.Grim("HEADLESS-1");
    const std::string path = folder_ / "shot.jpg";
    const ProgramRun run = Capture({path}, options);
    ASSERT_EQ(run.exit_status, 0) << run.output << run.errors;
    check(run);
    const std::vector<std::uint8_t> written = ReadFile(path);
    const DecodedImage decoded = Decode(written);
    EXPECT_EQ(decoded.width, shown.width);
    EXPECT_EQ(decoded.height, shown.height);
    // The run is given no quality, so the program's default must be 75 for the bytes to match.
    EXPECT_EQ(written, ReferenceEncode(shown.width, shown.height, shown.rgb, 75));
  }
}

// A request has an arrow before its name, while an event directly follows the bracket that closes
// the time stamp, so neither pattern matches the other's line. A copy requested but never ready
// does not count.
std::string ProtocolThatCopied(const std::string& trace) {
  // A request the program sent, and the compositor's answer that the
  // picture is there.
  const bool image_copy = Traced(trace, R"(-> ext_image_copy_capture_frame_v1@\d+\.capture\(\))") &&
                          Traced(trace, R"(\] ext_image_copy_capture_frame_v1@\d+\.ready\(\))");
  const bool screencopy = Traced(trace, R"(-> zwlr_screencopy_frame_v1@\d+\.copy\()") &&
                          Traced(trace, R"(\] zwlr_screencopy_frame_v1@\d+\.ready\()");
  if (image_copy && screencopy) return "both";
  if (image_copy) return "image copy";
  return screencopy ? "screencopy" : "none";
}

// Without wl_shm the answer is "none" whatever else is offered. With only one of the two ext
// globals the choice falls to screencopy.
std::string ProtocolToChoose(const std::string& trace) {
  const bool shm = Traced(trace, R"(\.global\(\d+, "wl_shm")");
  if (shm && Traced(trace, R"(\.global\(\d+, "ext_image_copy_capture_manager_v1")") &&
      Traced(trace, R"(\.global\(\d+, "ext_output_image_capture_source_manager_v1")")) {
    return "image copy";
  }
  if (shm && Traced(trace, R"(\.global\(\d+, "zwlr_screencopy_manager_v1")")) return "screencopy";
  return "none";
}

void WaylandCaptureTest::ExpectEachChoiceExact(
    SwaySession& sway, const ProgramOptions& options,
    const std::function<void(const ProgramRun&)>& check) {
  sway.ConfigureOutput("HEADLESS-1", 320, 200, 0, 0);
  sway.ConfigureOutput("HEADLESS-2", 240, 160, 320, 40);
  sway.ShowPattern("HEADLESS-1");
  sway.ShowPattern("HEADLESS-2");
  const GrimPicture all = sway.Grim();
  // The second output ends at 320 + 240 = 560 across and 40 + 160 = 200 down.
  ASSERT_EQ(all.width, 560);
  ASSERT_EQ(all.height, 200);
  struct Case {
    std::vector<std::string> switches;
    std::vector<std::uint8_t> expected;
  };
  // A rectangle of grim's picture of the whole layout.
  const auto part = [&all](int x, int y, int width, int height) {
    std::vector<std::uint8_t> rgb;
    for (int row = y; row < y + height; ++row) {
      // Pixels are three bytes each with no padding between rows: the region at 300,20 starts at
      // byte (20 * 560 + 300) * 3 = 34500. The rectangle must lie within the picture.
      const auto start = all.rgb.begin() + (row * all.width + x) * 3;
      rgb.insert(rgb.end(), start, start + width * 3);
    }
    return ReferenceEncode(width, height, rgb, 75);
  };
  // The first region spans 300 to 399 across and 20 to 79 down, so its part from 320 across and
  // above 40 lies on no output.
  const Case cases[] = {
      {{"-monitor", "HEADLESS-2"}, Expected(sway, "HEADLESS-2", 75)},
      {{"-monitor", "1"}, Expected(sway, "HEADLESS-1", 75)},
      {{"-all"}, ReferenceEncode(all.width, all.height, all.rgb, 75)},
      // Across both outputs and the corner above the second, where none is.
      {{"-region", "100x60+300+20"}, part(300, 20, 100, 60)},
      // Inside one, away from its edges.
      {{"-region", "50x40+400+100"}, part(400, 100, 50, 40)},
  };
  const std::string path = folder_ / "shot.jpg";
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {path};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    const ProgramRun run = Capture(arguments, options);
    const std::string what = ::testing::PrintToString(c.switches);
    EXPECT_EQ(run.exit_status, 0) << what;
    EXPECT_EQ(ReadFile(path), c.expected) << what;
    check(run);
  }

  const ProgramRun listed = Capture({"-monitors"}, options);
  EXPECT_EQ(listed.exit_status, 0);
  // The leading number is the one -monitor accepts, as in the case with "1" above.
  EXPECT_EQ(listed.output,
            "1 HEADLESS-1 320x200+0+0 320x200 primary\r\n"
            "2 HEADLESS-2 240x160+320+40 240x160\r\n");
}

}  // namespace trevask::testing
