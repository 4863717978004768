// A D-Bus session bus of the test's own, and environment variables set for
// a while: what the tests of the bus clients stand on.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/jpeg_files.h"

namespace trevask::testing {

// A dbus-daemon of the session type on a socket in /tmp, which starts no
// services; ended with the object.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& Address() const { return address_; }
  pid_t Pid() const { return pid_; }

 private:
  TempFolder folder_;
  pid_t pid_ = -1;
  std::string address_;
};

// Sets (a value) or removes (none) environment variables while it lives,
// and puts the old values back.
class ScopedVariables {
 public:
  ScopedVariables(std::initializer_list<std::pair<const char*, std::optional<std::string>>> set);
  ~ScopedVariables();
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace trevask::testing
