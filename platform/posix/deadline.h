// How long Trevask waits for a display, a compositor or a desktop service to
// answer: a frozen one is a failed capture, never a run that hangs.
#pragma once

#include <chrono>

namespace trevask {

using Deadline = std::chrono::steady_clock::time_point;

// The longest a display server or compositor may take to answer.
constexpr std::chrono::seconds kDisplayAnswerBound{10};

inline Deadline DeadlineAfter(std::chrono::steady_clock::duration bound) {
  return std::chrono::steady_clock::now() + bound;
}

// The milliseconds left until `deadline`, rounded up, for poll(); 0 once it
// has passed.
inline int MillisecondsLeft(Deadline deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace trevask
