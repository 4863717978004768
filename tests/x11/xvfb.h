// A private X server for tests: Xvfb on a display it picks itself.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace trevask::testing {

class Xvfb {
 public:
  // Starts Xvfb with one screen of `geometry` ("WxHxD") and `extra`
  // arguments (such as "-extension", "MIT-SHM"), and waits until it accepts
  // connections. Throws std::runtime_error when it does not start.
  explicit Xvfb(const std::string& geometry, const std::vector<std::string>& extra = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& Display() const { return display_; }  // ":N"
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A nested X server for tests: Xephyr, shown on `host_display`, with
// `arguments` (its screens, "+xinerama"), on a display it picks itself.
// Waits until it accepts connections; throws std::runtime_error when it
// does not start.
class Xephyr {
 public:
  Xephyr(const std::string& host_display, const std::vector<std::string>& arguments);
  ~Xephyr();
  Xephyr(const Xephyr&) = delete;
  Xephyr& operator=(const Xephyr&) = delete;

  const std::string& Display() const { return display_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A monitor on a test server's screen: its RandR name and its place.
struct TestMonitor {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

// Makes `monitors` the RandR monitors of `display`'s screen, in place of the
// one monitor Xvfb makes of its output "screen": the first takes that output,
// so that no monitor is made for it beside them. The server must keep them
// once this connection closes, as Xvfb started with -noreset does. Returns
// once the server lists them. Throws std::runtime_error when it does not.
void SetMonitors(const std::string& display, const std::vector<TestMonitor>& monitors);

// Sets DISPLAY for this process while it lives, and puts the old value back.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const char* display);
  ~ScopedDisplay();
  ScopedDisplay(const ScopedDisplay&) = delete;
  ScopedDisplay& operator=(const ScopedDisplay&) = delete;

 private:
  bool had_value_ = false;
  std::string old_value_;
};

}  // namespace trevask::testing
