/*
 * Checks the condition before the clock, so even a bound of zero gets one look, then sleeps five
 * milliseconds between looks.
 */
#include "support/poll.h"

#include <thread>

namespace trevask::testing {

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace trevask::testing
