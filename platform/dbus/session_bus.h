// The user's D-Bus session bus, through sd-bus, with a bound on every wait.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/posix/deadline.h"

namespace trevask {

struct BusUnref {
  // Sends what is still queued (a message that expects no reply), waiting at
  // most a second; sd_bus_flush would wait without a bound, and for a bus
  // that never greeted the connection, up to sd-bus's 90 s.
  void operator()(sd_bus* bus) const;
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusMessage = std::unique_ptr<sd_bus_message, BusUnref>;
using BusSlot = std::unique_ptr<sd_bus_slot, BusUnref>;

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the socket
// "bus" in XDG_RUNTIME_DIR, else in /run/user/<uid> (a cron job has neither
// variable, but the user's bus is there all the same).
std::string SessionBusAddress();

class SessionBus {
 public:
  // Connects to the session bus at SessionBusAddress(), or at `address`.
  // Never raises: a bus that cannot be reached raises at the first call.
  SessionBus() : SessionBus(SessionBusAddress()) {}
  explicit SessionBus(std::string address);

  // Whether the connection could be started: false when there is no bus at
  // the address (no socket there, or nobody listening on it).
  bool Reachable() const { return bus_ != nullptr; }
  // The connection. Raises EScreenUnavailable when there is none.
  sd_bus* Get() const;
  // This connection's unique name on the bus (":1.42"). Waits for the
  // connection to be made until `deadline`.
  std::string UniqueName(Deadline deadline = DeadlineAfter(kDisplayAnswerBound)) const;

  // A method call to fill in, for Call.
  BusMessage NewCall(const char* destination, const char* path, const char* interface,
                     const char* member) const;
  // Sends `call` and waits for its reply until `deadline`. Raises
  // EScreenUnavailable, with the D-Bus error's name and message, when the
  // call fails, is refused, or has no answer in time.
  BusMessage Call(sd_bus_message* call, Deadline deadline) const;
  // Sends `message` and expects no reply (a signal, or a call whose answer
  // does not matter). Raises EScreenUnavailable when it cannot be queued.
  void Send(sd_bus_message* message) const;
  // Whether a program owns `name` on the bus now.
  bool HasOwner(const char* name, Deadline deadline) const;

  // Has `on_signal` called for each signal `interface`.`member` sent from
  // object `path` that ProcessUntil dispatches, for as long as the returned
  // slot lives. Returns once the bus holds the rule, so that every such
  // signal sent after any later call of this connection reaches it. Raises
  // EScreenUnavailable when the bus refuses the rule or has not taken it by
  // `deadline`.
  BusSlot MatchSignal(const std::string& path, const char* interface, const char* member,
                      std::function<void(sd_bus_message*)> on_signal, Deadline deadline) const;

  // Has `on_call` called for each method call of `interface` to object
  // `path` of this connection that ProcessUntil dispatches, for as long as
  // the returned slot lives; the call is answered when on_call returns: with
  // an empty reply when it returns true, refused (AccessDenied) when false.
  // on_call runs inside sd-bus's own frames, so it must not raise. Calls of
  // other interfaces there are refused as unknown. Raises EScreenUnavailable
  // when sd-bus cannot serve the path.
  BusSlot ServeCalls(const std::string& path, const char* interface,
                     std::function<bool(sd_bus_message*)> on_call) const;

  // Reads and dispatches what arrives (signals to matches added on Get(),
  // calls to the objects of ServeCalls) until `done` holds. Raises
  // EScreenUnavailable when the deadline passes first or the connection
  // ends.
  void ProcessUntil(const std::function<bool()>& done, Deadline deadline) const;

 private:
  // The connection once it is made and has its name: sd-bus itself would
  // wait up to its own 25 s default for a bus that accepted the socket but
  // does not answer.
  sd_bus* Ready(Deadline deadline) const;

  std::unique_ptr<sd_bus, BusUnref> bus_;
  std::string address_;
  int failure_ = 0;  // the negative errno of a connection that failed
};

}  // namespace trevask
