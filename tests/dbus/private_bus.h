// A session bus of a test's own: dbus-daemon --session, ended with the test.
#pragma once

#include <sys/types.h>

#include <string>

namespace trevask::testing {

class PrivateBus {
 public:
  // Starts the daemon and waits (up to 10 s) for its address. Throws
  // std::runtime_error when it does not start.
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& Address() const { return address_; }  // "unix:path=..."
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace trevask::testing
