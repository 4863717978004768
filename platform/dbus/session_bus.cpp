/*
 * Keeps one sd-bus connection and bounds its waits by a caller's deadline. The constructor starts
 * the connection without waiting and stores a failure, which Get raises at first use. Ready
 * finishes the handshake through ProcessUntil, the loop that also dispatches signals and served
 * calls to their handlers; Call goes through Ready and then lets sd-bus wait for the reply.
 * MatchSignal and ServeCalls hand heap state to a slot that frees it, so a handler works while its
 * slot is held and the connection is being processed.
 */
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
  // The cast truncates, so less than a microsecond left counts as 0, and a deadline that has
  // passed gives a negative count that would become a huge limit once unsigned. Both turn into 1;
  // 250 ms left gives 250000.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 1;
}

[[noreturn]] void RaiseBusError(const std::string& what, int negative_errno) {
  throw EScreenUnavailable(what + ": " + SystemErrorMessage(-negative_errno));
}

// Frees the strings sd-bus may have put into the error on whichever way Call is left, a throw
// included. It cannot be copied, as two copies would free the same strings.
struct ErrorGuard {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ErrorGuard() = default;
  ErrorGuard(const ErrorGuard&) = delete;
  ErrorGuard& operator=(const ErrorGuard&) = delete;
  ~ErrorGuard() { sd_bus_error_free(&error); }
};

}  // namespace

void BusUnref::operator()(sd_bus* bus) const {
  const Deadline deadline = DeadlineAfter(std::chrono::seconds(1));
  std::uint64_t queued = 0;
  // A connection that is not ready skips the loop and is closed at once. The queue has to be
  // emptied before the close below, which would drop what is still in it.
  while (sd_bus_is_ready(bus) > 0 && sd_bus_get_n_queued_write(bus, &queued) >= 0 && queued > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    if (sd_bus_process(bus, nullptr) < 0) break;
    sd_bus_wait(bus, MicrosecondsLeft(deadline));
  }
  sd_bus_close_unref(bus);
}

std::string SessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && address[0] != '\0') {
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset; taken as it is, it would give "unix:path=/bus". For user
  // 1000 without either variable the result is "unix:path=/run/user/1000/bus".
  const std::string folder = runtime != nullptr && runtime[0] != '\0'
                                 ? std::string(runtime)
                                 : "/run/user/" + std::to_string(::getuid());
  return "unix:path=" + folder + "/bus";
}

SessionBus::SessionBus(std::string address) : address_(std::move(address)) {
  sd_bus* bus = nullptr;
  failure_ = sd_bus_new(&bus);
  if (failure_ < 0) return;
  // Owned from here, so that a step that fails below still frees it. The address and the client
  // flag must be set before the start; the flag makes sd-bus greet the bus, which is how the
  // connection gets its unique name.
  bus_.reset(bus);
  // The connection is made and authenticated as the first call waits, so
  // its time counts against that call's bound.
  if ((failure_ = sd_bus_set_address(bus, address_.c_str())) < 0 ||
      (failure_ = sd_bus_set_bus_client(bus, 1)) < 0 || (failure_ = sd_bus_start(bus)) < 0) {
    // An empty bus_ is what Reachable and Get test; failure_ keeps the reason for Get to report.
    bus_.reset();
  }
}

sd_bus* SessionBus::Get() const {
  // The address up to its first parameter: the transport and its path, not
  // what follows (a guid, a nonce file) that is nobody's business.
  if (!bus_) {
    // Without a comma, find returns npos and substr keeps the whole address.
    RaiseBusError("Cannot connect to the session bus at " + address_.substr(0, address_.find(',')),
                  failure_);
  }
  return bus_.get();
}

sd_bus* SessionBus::Ready(Deadline deadline) const {
  sd_bus* bus = Get();
  if (sd_bus_is_ready(bus) <= 0) {
    ProcessUntil([bus] { return sd_bus_is_ready(bus) > 0; }, deadline);
  }
  return bus;
}

std::string SessionBus::UniqueName(Deadline deadline) const {
  // The characters belong to the connection; the returned string is a copy, which may outlive it.
  const char* name = nullptr;
  const int result = sd_bus_get_unique_name(Ready(deadline), &name);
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
  // Signals and calls that arrive while sd-bus waits for this reply stay in its queue until
  // ProcessUntil next dispatches them.
  const int result =
      sd_bus_call(Ready(deadline), call, MicrosecondsLeft(deadline), &error.error, &reply);
  if (result < 0) {
    const std::string member =
        sd_bus_message_get_member(call) ? sd_bus_message_get_member(call) : "";
    // The bus's own error says more than the errno, so it goes first. Its name must stay in the
    // text: CapturePicture in the KWin screenshot code searches the message for it to recognise a
    // refusal.
    if (sd_bus_error_is_set(&error.error) != 0) {
      throw EScreenUnavailable(member + " failed: " + error.error.name + ": " +
                               (error.error.message ? error.error.message : ""));
    }
    RaiseBusError(member + " failed", result);
  }
  return BusMessage(reply);
}

void SessionBus::Send(sd_bus_message* message) const {
  int result = sd_bus_message_set_expect_reply(message, 0);
  // What the socket does not take at once stays queued in this process, for later processing of
  // the connection or the loop in BusUnref to write.
  if (result >= 0) result = sd_bus_send(Get(), message, nullptr);
  if (result < 0) RaiseBusError("Cannot send on the session bus", result);
}

namespace {

// What one MatchSignal holds while its slot lives: the caller's handler,
// and how the bus answered the rule.
struct SignalMatch {
  std::function<void(sd_bus_message*)> on_signal;
  // Set by a refusal too, so that it ends the wait in MatchSignal; refusal then tells the two
  // outcomes apart.
  bool answered = false;
  std::string refusal;  // the bus's error, when it refused the rule
};

int OnMatchedSignal(sd_bus_message* message, void* data, sd_bus_error* /*error*/) {
  static_cast<SignalMatch*>(data)->on_signal(message);
  // Returning 0 leaves the signal to other matches as well; another value would end its dispatch
  // here.
  return 0;
}

int OnMatchAnswered(sd_bus_message* reply, void* data, sd_bus_error* /*error*/) {
  auto* match = static_cast<SignalMatch*>(data);
  match->answered = true;
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    // The ": " is there even when the error has neither name nor message, so a refusal is never an
    // empty string, which MatchSignal would take for success.
    match->refusal =
        std::string(error->name ? error->name : "") + ": " + (error->message ? error->message : "");
  }
  return 0;
}

}  // namespace

BusSlot SessionBus::MatchSignal(const std::string& path, const char* interface, const char* member,
                                std::function<void(sd_bus_message*)> on_signal,
                                Deadline deadline) const {
  sd_bus* bus = Ready(deadline);
  auto match = std::make_unique<SignalMatch>();
  match->on_signal = std::move(on_signal);
  sd_bus_slot* raw = nullptr;
  // The null sender leaves the rule open to signals from whichever program sends them. Until the
  // slot has its destroy callback the unique_ptr still owns the match, so a failure here frees it.
  const int result = sd_bus_match_signal_async(bus, &raw, nullptr, path.c_str(), interface, member,
                                               OnMatchedSignal, OnMatchAnswered, match.get());
  if (result < 0) RaiseBusError("Cannot ask the session bus for signals", result);
  BusSlot slot(raw);
  // The slot owns the match from here: it is freed when the slot goes.
  sd_bus_slot_set_destroy_callback(raw, [](void* data) { delete static_cast<SignalMatch*>(data); });
  SignalMatch* const held = match.release();
  // held stays valid because slot is alive here; if the wait raises, slot's destructor removes the
  // rule and frees the match. Handlers of other slots may run during this wait.
  ProcessUntil([held] { return held->answered; }, deadline);
  if (!held->refusal.empty()) {
    throw EScreenUnavailable("The session bus refused to pass on signals: " + held->refusal);
  }
  return slot;
}

namespace {

// What one ServeCalls holds while its slot lives.
struct ServedObject {
  // A copy, since calls arrive long after the caller's pointer was passed in.
  std::string interface;
  std::function<bool(sd_bus_message*)> on_call;
};

// Called from sd-bus's C code, which an exception must not unwind through; noexcept ends the
// program instead. The null member below lets every method of the interface through to on_call,
// which tells them apart itself.
int OnServedCall(sd_bus_message* call, void* data, sd_bus_error* error) noexcept {
  const auto* served = static_cast<const ServedObject*>(data);
  if (sd_bus_message_is_method_call(call, served->interface.c_str(), nullptr) <= 0) {
    return 0;  // sd-bus answers what nobody serves
  }
  if (!served->on_call(call)) {
    // Returns a negative errno that fits the error name, and sd-bus sends the filled error as the
    // reply. The strings are not copied, so they must be constants like these.
    return sd_bus_error_set_const(error, SD_BUS_ERROR_ACCESS_DENIED,
                                  "This program does not take that call from you");
  }
  return sd_bus_reply_method_return(call, nullptr);
}

}  // namespace

BusSlot SessionBus::ServeCalls(const std::string& path, const char* interface,
                               std::function<bool(sd_bus_message*)> on_call) const {
  auto served = std::make_unique<ServedObject>(ServedObject{interface, std::move(on_call)});
  sd_bus_slot* raw = nullptr;
  const int result = sd_bus_add_object(Get(), &raw, path.c_str(), OnServedCall, served.get());
  if (result < 0) RaiseBusError("Cannot serve " + path + " on the session bus", result);
  BusSlot slot(raw);
  // The slot owns the object from here: it is freed when the slot goes.
  sd_bus_slot_set_destroy_callback(raw,
                                   [](void* data) { delete static_cast<ServedObject*>(data); });
  static_cast<void>(served.release());
  return slot;
}

bool SessionBus::HasOwner(const char* name, Deadline deadline) const {
  BusMessage call = NewCall("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner");
  sd_bus_message_append(call.get(), "s", name);
  const BusMessage reply = Call(call.get(), deadline);
  // sd-bus stores a D-Bus boolean as an int; a C++ bool here would be written past its end.
  int owned = 0;
  const int result = sd_bus_message_read(reply.get(), "b", &owned);
  if (result < 0) RaiseBusError("NameHasOwner gave no answer", result);
  return owned != 0;
}

void SessionBus::ProcessUntil(const std::function<bool()>& done, Deadline deadline) const {
  sd_bus* bus = Get();
  // The condition is tested first, so one that already holds returns without touching the
  // connection, even after the deadline. The time is looked at only once nothing is left to
  // process, so an answer that has already arrived still counts.
  while (!done()) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) RaiseBusError("The connection to the session bus was lost", processed);
    if (processed > 0) continue;  // more may be queued
    if (done()) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw EScreenUnavailable("No answer on the session bus in time");
    }
    // A wait that runs out returns 0, and the loop processes once more before it raises for the
    // deadline. A wait broken by a signal also goes round again, with the time left worked out
    // anew.
    const int waited = sd_bus_wait(bus, MicrosecondsLeft(deadline));
    if (waited < 0 && waited != -EINTR) {
      RaiseBusError("The connection to the session bus was lost", waited);
    }
  }
}

}  // namespace trevask
