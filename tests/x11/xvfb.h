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
