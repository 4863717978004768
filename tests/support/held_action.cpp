/*
 * One mutex guards the flags and the fault shared by the thread that runs the action and those
 * that ask, and each recorded outcome wakes the waiters.
 */
#include "support/held_action.h"

#include <exception>

namespace trevask::testing {

void HeldAction::Run() {
  {
    const std::lock_guard lock(mutex_);
    // A later caller returns at once, even while the first is still inside the action.
    if (started_) return;
    started_ = true;
  }
  // Without the lock: the action may take its time, and the test may ask
  // meanwhile.
  std::string fault;
  try {
    fault = action_();
  } catch (const std::exception& error) {
    fault = error.what();
  }
  const std::lock_guard lock(mutex_);
  done_ = fault.empty();
  if (!fault.empty() && fault_.empty()) fault_ = fault;
  changed_.notify_all();
}

void HeldAction::Fail(const std::string& fault) {
  const std::lock_guard lock(mutex_);
  if (fault_.empty()) fault_ = fault;
  changed_.notify_all();
}

bool HeldAction::WaitUntilDone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Fail ends the wait too, so the result can be false while the action still runs.
  changed_.wait_for(lock, timeout, [this] { return done_ || !fault_.empty(); });
  return done_;
}

bool HeldAction::Done() const {
  const std::lock_guard lock(mutex_);
  return done_;
}

std::string HeldAction::Fault() const {
  const std::lock_guard lock(mutex_);
  return fault_;
}

}  // namespace trevask::testing
