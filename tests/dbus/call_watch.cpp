/*
 * Turns an sd-bus connection into a bus monitor and reports when a chosen method call goes by. The
 * constructor does the whole setup and throws if a step fails, so Wait has a working monitor to
 * read from. Wait takes in messages one at a time and sleeps on the connection only once there is
 * nothing left to process.
 */
#include "dbus/call_watch.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace trevask::testing {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

CallWatch::CallWatch(const std::string& address, const std::string& interface,
                     const std::string& member)
    : interface_(interface), member_(member) {
  if (sd_bus_new(&bus_) < 0) throw std::runtime_error("sd_bus_new failed");
  // A monitor only listens: sd-bus must not answer the calls it sees.
  if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_monitor(bus_, 1) < 0 ||
      sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
    // The destructor does not run for a constructor that throws, so the connection is released
    // here.
    sd_bus_flush_close_unref(bus_);
    throw std::runtime_error("cannot connect to " + address);
  }
  const std::string rule =
      "type='method_call',interface='" + interface + "',member='" + member + "'";
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int result = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus.Monitoring", "BecomeMonitor", &error,
                                        nullptr, "asu", 1, rule.c_str(), 0U);
  if (result < 0) {
    // Without a bus error set, the negative result still holds an errno value to report.
    std::string why = sd_bus_error_is_set(&error) != 0
                          ? std::string(error.name) + ": " + (error.message ? error.message : "")
                          : std::strerror(-result);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus_);
    throw std::runtime_error("BecomeMonitor on " + address + ": " + why);
  }
}

CallWatch::~CallWatch() { sd_bus_flush_close_unref(bus_); }

CallWatch::Seen CallWatch::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    sd_bus_message* message = nullptr;
    const int processed = sd_bus_process(bus_, &message);
    if (processed < 0) return Seen::kLost;
    // Progress without a message is possible, so null has to be ruled out first.
    const bool wanted = message != nullptr && sd_bus_message_is_method_call(
                                                  message, interface_.c_str(), member_.c_str()) > 0;
    sd_bus_message_unref(message);
    if (wanted) return Seen::kCall;
    if (processed > 0) continue;  // more may be queued already
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    // The time is checked only once nothing is left to process, so even a timeout of 0 finds a
    // call already queued.
    if (left.count() <= 0) return Seen::kNothing;
    if (sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count())) < 0) return Seen::kLost;
  }
}

}  // namespace trevask::testing
