// A monitor on a session bus that sees one kind of method call pass: how
// the desktop tests freeze a compositor in the middle of a call, before it
// can answer.
#pragma once

#include <chrono>
#include <string>

struct sd_bus;

namespace trevask::testing {

class CallWatch {
 public:
  enum class Seen {
    kCall,     // a call to the member has passed
    kNothing,  // none within the time
    kLost,     // the bus closed the connection
  };

  // Connects to the bus at `address` as a monitor of the method calls to
  // `member` of `interface`, and returns once the bus has made it one: from
  // then on no such call passes unseen. Throws std::runtime_error when the
  // bus refuses (the bus lets only its own user and root monitor it).
  CallWatch(const std::string& address, const std::string& interface, const std::string& member);
  ~CallWatch();
  CallWatch(const CallWatch&) = delete;
  CallWatch& operator=(const CallWatch&) = delete;

  // Waits up to `timeout` for such a call.
  Seen Wait(std::chrono::milliseconds timeout);

 private:
  sd_bus* bus_ = nullptr;
  std::string interface_;
  std::string member_;
};

}  // namespace trevask::testing
