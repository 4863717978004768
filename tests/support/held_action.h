// What a test does while a relay holds a request on its way to a server
// (stop the server, unplug an output): done once, by the first request that
// calls for it, on the relay's thread, and watched from the test's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace trevask::testing {

class HeldAction {
 public:
  // `action` returns what went wrong, or nothing.
  explicit HeldAction(std::function<std::string()> action) : action_(std::move(action)) {}

  // Runs the action, unless it has run before, and returns once it has;
  // what it throws counts as what went wrong.
  void Run();
  // Something else that went wrong, kept unless something went wrong before.
  void Fail(const std::string& fault);

  // Waits up to `timeout` until the action has run; whether it did what it
  // was to.
  bool WaitUntilDone(std::chrono::milliseconds timeout);
  bool Done() const;
  // What went wrong; empty when nothing did.
  std::string Fault() const;

 private:
  std::function<std::string()> action_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool done_ = false;
  std::string fault_;
};

}  // namespace trevask::testing
