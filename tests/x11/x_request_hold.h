// Holds one message of a program's on its way to an X server until
// something has been done, so that the server cannot have answered it
// before, whatever order the processes run in: a server frozen at the moment
// of that request. The program reaches the server through a relay on a
// display of its own, which the hold claims as an X server would (a lock
// file in /tmp and a socket in /tmp/.X11-unix).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/held_action.h"
#include "support/socket_relay.h"

namespace trevask::testing {

// One message of the client's side of the X protocol: the connection's
// setup, or a request with its opcodes.
struct XMessage {
  bool setup = false;
  std::uint8_t major = 0;  // the request's major opcode
  std::uint8_t minor = 0;  // its second byte: the minor opcode of an extension's request
  pid_t client = 0;        // the process that sent it
};

class XRequestHold {
 public:
  using Match = std::function<bool(const XMessage&)>;

  // Relays a new display to the server of `upstream` (":N"). The first
  // message for which `held` is true is held until `while_held` has
  // returned, and then goes on. `while_held` returns what went wrong, or
  // nothing.
  XRequestHold(const std::string& upstream, Match held, std::function<std::string()> while_held);
  // The same, held until `server` is stopped (SIGSTOP).
  XRequestHold(const std::string& upstream, Match held, pid_t server);
  // Closes the relay and gives up the display.
  ~XRequestHold();
  XRequestHold(const XRequestHold&) = delete;
  XRequestHold& operator=(const XRequestHold&) = delete;

  // The relay's display, for the program's DISPLAY.
  const std::string& Display() const { return display_; }

  // Waits up to `timeout` until `while_held` has run, and did what it was
  // to, with the message held.
  bool WaitUntilActed(std::chrono::milliseconds timeout) { return action_.WaitUntilDone(timeout); }
  bool ActedWhileHeld() const { return action_.Done(); }
  // What went wrong while the message was held; empty when nothing did.
  std::string Fault() const { return action_.Fault(); }
  // The process that sent the held message, once it has come; 0 before.
  pid_t HeldClient() const { return held_client_; }

  // The opcode the server gave the extension `name`, asked of `display`;
  // nothing when it has no such extension.
  static std::optional<std::uint8_t> MajorOpcode(const std::string& display,
                                                 const std::string& name);

 private:
  class Gate;
  void Pass(const XMessage& message);

  Match held_;  // read by the relay's threads only
  HeldAction action_;
  std::atomic<pid_t> held_client_{0};
  std::string display_;
  std::string lock_path_;
  std::unique_ptr<SocketRelay> relay_;
};

}  // namespace trevask::testing
