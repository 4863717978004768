#include "wayland/request_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "support/stopped_process.h"

namespace trevask::testing {
namespace {

// libwayland marks the requests it sends with an arrow; events have none.
constexpr const char* kRequestMark = " -> ";

}  // namespace

// Cuts the program's side of the stream into requests: each starts with the
// object's id and a word whose upper half is the request's length.
class WaylandRequestHold::Gate : public MessageGate {
 public:
  explicit Gate(WaylandRequestHold& hold) : hold_(hold) {}

  std::size_t MessageLength(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() < 8) return 0;
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + 4, sizeof word);
    return word >> 16;
  }
  void Pass(std::span<const std::uint8_t>, pid_t) override { hold_.PassRequest(); }

 private:
  WaylandRequestHold& hold_;
};

WaylandRequestHold::WaylandRequestHold(const std::string& path, const std::string& upstream,
                                       pid_t compositor, std::string request)
    : WaylandRequestHold(path, upstream, std::move(request),
                         StopAction(compositor, "the compositor")) {}

WaylandRequestHold::WaylandRequestHold(const std::string& path, const std::string& upstream,
                                       std::string request, std::function<std::string()> while_held)
    : request_(std::move(request)), action_(std::move(while_held)) {
  int trace[2];
  if (::pipe2(trace, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  trace_read_ = trace[0];
  trace_write_ = trace[1];
  reader_ = std::thread([this] { ReadTrace(); });
  relay_ = std::make_unique<SocketRelay>(
      path, upstream, [this] { return std::make_unique<Gate>(*this); }, nullptr);
}

WaylandRequestHold::~WaylandRequestHold() {
  // The trace ends first, so that a request waiting for its line is let go.
  ProgramEnded();
  reader_.join();
  ::close(trace_read_);
}

void WaylandRequestHold::ProgramEnded() {
  {
    std::unique_lock lock(mutex_);
    if (trace_write_ >= 0) ::close(trace_write_);
    trace_write_ = -1;
    // The program's last lines may still be in the pipe: the trace is whole
    // only once the reader has seen its end, which comes as soon as the
    // program has ended. Bounded, should something else still hold the pipe.
    named_.wait_for(lock, std::chrono::seconds(10), [this] { return trace_ended_; });
  }
  // The program may have ended while its request was held (the compositor
  // said why at once): wait for the action to be done.
  relay_.reset();
}

std::string WaylandRequestHold::Trace() const {
  const std::lock_guard lock(mutex_);
  return trace_;
}

void WaylandRequestHold::ReadTrace() {
  std::string line;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(trace_read_, chunk, sizeof chunk)) > 0) {
    const std::lock_guard lock(mutex_);
    trace_.append(chunk, static_cast<std::size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] != '\n') {
        line += chunk[i];
        continue;
      }
      if (line.find(kRequestMark) != std::string::npos) requests_.push_back(line);
      line.clear();
    }
    named_.notify_all();
  }
  const std::lock_guard lock(mutex_);
  trace_ended_ = true;
  named_.notify_all();
}

std::string WaylandRequestHold::NextRequest(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  named_.wait_for(lock, timeout, [this] { return !requests_.empty() || trace_ended_; });
  if (requests_.empty()) return {};
  std::string request = std::move(requests_.front());
  requests_.pop_front();
  return request;
}

void WaylandRequestHold::PassRequest() {
  // The line is written before the request is sent, so it is on its way.
  const std::string line = NextRequest(std::chrono::seconds(10));
  if (line.empty()) {
    action_.Fail("a request that the trace did not name");
  } else if (line.find(request_) != std::string::npos) {
    action_.Run();
  }
}

}  // namespace trevask::testing
