#include "platform/dbus/session_bus.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "interfaces/errors.h"
#include "platform/posix/system_error.h"

namespace trevask {
namespace {

// sd-bus's time limits are microseconds; 0 would mean its own default.
std::uint64_t MicrosecondsLeft(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 1;
}

[[noreturn]] void RaiseBusError(const std::string& what, int negative_errno) {
  throw EScreenUnavailable(what + ": " + SystemErrorMessage(-negative_errno));
}

struct ErrorGuard {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ErrorGuard() = default;
  ErrorGuard(const ErrorGuard&) = delete;
  ErrorGuard& operator=(const ErrorGuard&) = delete;
  ~ErrorGuard() { sd_bus_error_free(&error); }
};

}  // namespace

std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && address[0] != '\0') {
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime != nullptr && runtime[0] != '\0'
                                 ? std::string(runtime)
                                 : "/run/user/" + std::to_string(::getuid());
  return "unix:path=" + folder + "/bus";
}

SessionBus::SessionBus(std::string address) : address_(std::move(address)) {
  sd_bus* bus = nullptr;
  failure_ = sd_bus_new(&bus);
  if (failure_ < 0) return;
  bus_.reset(bus);
  // The connection is made and authenticated as the first call waits, so
  // its time counts against that call's bound.
  if ((failure_ = sd_bus_set_address(bus, address_.c_str())) < 0 ||
      (failure_ = sd_bus_set_bus_client(bus, 1)) < 0 || (failure_ = sd_bus_start(bus)) < 0) {
    bus_.reset();
  }
}

sd_bus* SessionBus::Get() const {
  if (!bus_) RaiseBusError("Cannot connect to the session bus at " + address_, failure_);
  return bus_.get();
}

std::string SessionBus::UniqueName() const {
  const char* name = nullptr;
  const int result = sd_bus_get_unique_name(Get(), &name);
  if (result < 0) RaiseBusError("The session bus gave no name", result);
  return name;
}

BusMessage SessionBus::NewCall(const char* destination, const char* path, const char* interface,
                               const char* member) const {
  sd_bus_message* call = nullptr;
  const int result =
      sd_bus_message_new_method_call(Get(), &call, destination, path, interface, member);
  if (result < 0) RaiseBusError("Cannot make a D-Bus call", result);
  return BusMessage(call);
}

BusMessage SessionBus::Call(sd_bus_message* call, Deadline deadline) const {
  ErrorGuard error;
  sd_bus_message* reply = nullptr;
  const int result = sd_bus_call(Get(), call, MicrosecondsLeft(deadline), &error.error, &reply);
  if (result < 0) {
    const std::string member =
        sd_bus_message_get_member(call) ? sd_bus_message_get_member(call) : "";
    if (sd_bus_error_is_set(&error.error) != 0) {
      throw EScreenUnavailable(member + " failed: " + error.error.name + ": " +
                               (error.error.message ? error.error.message : ""));
    }
    RaiseBusError(member + " failed", result);
  }
  return BusMessage(reply);
}

bool SessionBus::HasOwner(const char* name, Deadline deadline) const {
  BusMessage call = NewCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner");
  sd_bus_message_append(call.get(), "s", name);
  const BusMessage reply = Call(call.get(), deadline);
  int owned = 0;
  const int result = sd_bus_message_read(reply.get(), "b", &owned);
  if (result < 0) RaiseBusError("NameHasOwner gave no answer", result);
  return owned != 0;
}

void SessionBus::ProcessUntil(const std::function<bool()>& done, Deadline deadline) const {
  sd_bus* bus = Get();
  while (!done()) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) RaiseBusError("The connection to the session bus was lost", processed);
    if (processed > 0) continue;  // more may be queued
    if (done()) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw EScreenUnavailable("No answer on the session bus in time");
    }
    const int waited = sd_bus_wait(bus, MicrosecondsLeft(deadline));
    if (waited < 0 && waited != -EINTR) {
      RaiseBusError("The connection to the session bus was lost", waited);
    }
  }
}

}  // namespace trevask
