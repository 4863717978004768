// Waiting for a state another process brings about: the one wait the tests
// use where nothing tells them the moment it comes.
#pragma once

#include <chrono>
#include <functional>

namespace trevask::testing {

// Looks for `done` to hold until `bound` has passed, with a short pause
// between looks; whether it held. The bound is for something that never
// comes, not a time the state is trusted to take.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);

}  // namespace trevask::testing
