// A go-between for a Unix socket: how a test holds one request of a
// protocol so that the server cannot have answered it, whatever order the
// scheduler runs the processes in. The client connects to the relay instead
// of the server; each connection gets one of its own to the server, and
// bytes and passed file descriptors go through both ways as they came. A
// direction with a gate goes a whole message at a time, and the gate sees
// each message before it goes on and may keep it back as long as it likes.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace trevask::testing {

class MessageGate {
 public:
  virtual ~MessageGate() = default;
  // The length of the whole message that `bytes` begins with, or 0 while
  // more bytes are needed to tell or to complete it.
  virtual std::size_t MessageLength(std::span<const std::uint8_t> bytes) = 0;
  // Called with each whole message before it is passed on; it goes on when
  // this returns. `client` is the process at the relay's end of the
  // connection (the one that connected), as the kernel names it.
  virtual void Pass(std::span<const std::uint8_t> message, pid_t client) = 0;
};

class SocketRelay {
 public:
  // A new gate for each connection; an empty function, or one that gives
  // none, lets that direction through as it comes.
  using GateMaker = std::function<std::unique_ptr<MessageGate>()>;

  // Listens at `path` (which must not exist) and connects each client to
  // the server at `upstream`. Throws std::runtime_error when it cannot
  // listen.
  SocketRelay(std::string path, std::string upstream, GateMaker to_server, GateMaker to_client);
  // Closes every connection; waits for the gates to return.
  ~SocketRelay();
  SocketRelay(const SocketRelay&) = delete;
  SocketRelay& operator=(const SocketRelay&) = delete;

  const std::string& Path() const { return path_; }

 private:
  struct Link;
  void Accept();
  void Forward(int from, int to, std::unique_ptr<MessageGate> gate, pid_t client);

  std::string path_;
  std::string upstream_;
  GateMaker to_server_;
  GateMaker to_client_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to once: the relay is closing
  std::atomic<bool> closing_ = false;
  std::vector<std::unique_ptr<Link>> links_;  // the accepting thread's until it ends
  std::thread acceptor_;
};

}  // namespace trevask::testing
