// Runs of the real program against a test compositor, and what its own
// trace (libwayland's WAYLAND_DEBUG=client on standard error) shows of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "support/jpeg_files.h"
#include "wayland/sway_session.h"

namespace trevask::testing {

// What a file held before a run that must leave it alone.
inline const std::vector<std::uint8_t> kOldPicture = {0xFF, 0xD8, 'o', 'l', 'd', 0xFF, 0xD9};

inline std::string ErrorLines(const std::string& path) {
  return "Error saving file " + path + "\r\n\r\n";
}

// The environment of a run: the session's variables set, every other way to
// a display taken away, so that only what the case gives can be reached.
ProgramOptions Isolated(const Environment& session);

// Which of the screen copy protocols carried the frame, by the requests and
// events in the trace: "image copy", "screencopy", or "none" (or "both").
std::string ProtocolThatCopied(const std::string& trace);
// Which one the program must choose for what the compositor offered, by the
// globals in the trace: the standard image copy where both its globals are
// there, else wlroots' screen copy, else "none".
std::string ProtocolToChoose(const std::string& trace);

class WaylandCaptureTest : public ::testing::Test {
 protected:
  static ProgramRun Capture(std::vector<std::string> arguments, ProgramOptions options) {
    options.arguments = std::move(arguments);
    return RunProgram(ProgramPath(), options);
  }

  // What the reference encoder makes of the output's pixels, as grim reads
  // them.
  static std::vector<std::uint8_t> Expected(const SwaySession& sway, const std::string& output,
                                            int quality) {
    const GrimPicture shown = sway.Grim(output);
    return ReferenceEncode(shown.width, shown.height, shown.rgb, quality);
  }

  // Gives HEADLESS-1 each of a table of scales, turns and flips in turn: a
  // run with `options` must write grim's pixels whole and upright, and
  // `check` looks at each run as well.
  void ExpectEveryShapeWholeAndUpright(SwaySession& sway, const ProgramOptions& options,
                                       const std::function<void(const ProgramRun&)>& check);

  // Two outputs side by side, the second lower, so that part of the layout
  // is on none: one output by name or number and all of them in one picture
  // must each be grim's pixels exactly, and the list must show both. A run
  // with `options` plus the switches; `check` looks at each run as well.
  void ExpectEachChoiceExact(SwaySession& sway, const ProgramOptions& options,
                             const std::function<void(const ProgramRun&)>& check);

  TempFolder folder_;
};

}  // namespace trevask::testing
