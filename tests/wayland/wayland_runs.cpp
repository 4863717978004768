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
  for (const auto& [name, value] : session) options.environment[name] = value;
  options.timeout = std::chrono::seconds(30);
  return options;
}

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

std::string ProtocolToChoose(const std::string& trace) {
  const bool shm = Traced(trace, R"(\.global\(\d+, "wl_shm")");
  if (shm && Traced(trace, R"(\.global\(\d+, "ext_image_copy_capture_manager_v1")") &&
      Traced(trace, R"(\.global\(\d+, "ext_output_image_capture_source_manager_v1")")) {
    return "image copy";
  }
  if (shm && Traced(trace, R"(\.global\(\d+, "zwlr_screencopy_manager_v1")")) return "screencopy";
  return "none";
}

}  // namespace trevask::testing
