/*
 * Answers GetCurrentState and Screenshot calls on a bus the way a test case sets them up, and
 * records what the portal was sent. The constructor makes every connection, registers the handlers
 * and takes the names before it starts the one thread that serves `bus_`. Handlers run inside
 * sd_bus_process with `mutex_` held, so a test that reads the record through Calls() sees a
 * request handled whole or not at all. Extra connections exist just for the cases that need them:
 * one sends a forged Response, another watches for the caller's subscription.
 */
#include "portal/fake_desktop.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace trevask::testing {
namespace {

// Serves both as the bus name to take and as the interface that OnDisplayConfig matches.
constexpr char kDisplayConfig[] = "org.gnome.Mutter.DisplayConfig";
constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
// Root of the request paths: AnswerScreenshot builds them below it, and the fallback handler for
// Close covers whatever lies under it.
constexpr char kRequests[] = "/org/freedesktop/portal/desktop/request";

// sd-bus reports failure as a negative number, while zero and positive results carry meaning of
// their own and pass through.
void Check(int result, const char* what) {
  if (result < 0) throw std::runtime_error(std::string("fake desktop: ") + what);
}

// Drops the reference this code holds; a message that was queued for sending is kept alive by the
// connection's own reference.
struct Unref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, Unref>;

// The GetCurrentState reply: one monitor per logical monitor, each with one
// mode, the current one.
int ReplyCurrentState(sd_bus_message* call, const FakeDisplayConfig& display) {
  sd_bus_message* raw = nullptr;
  Check(sd_bus_message_new_method_return(call, &raw), "reply");
  Message reply(raw);
  sd_bus_message* m = reply.get();
  // The reply's parts have to be appended in the order of its signature: serial, monitors, logical
  // monitors, properties.
  Check(sd_bus_message_append(m, "u", 7u), "serial");
  Check(sd_bus_message_open_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})"), "monitors");
  for (std::size_t i = 0; i < display.monitors.size(); ++i) {
    const FakeMonitor& monitor = display.monitors[i];
    // The connector is the key that joins the two lists: the logical monitors below name the same
    // "Fake-0", "Fake-1" and so on.
    const std::string connector = "Fake-" + std::to_string(i);
    Check(sd_bus_message_open_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}"), "monitor");
    Check(sd_bus_message_append(m, "(ssss)", connector.c_str(), "Fake", "Monitor", "1"),
          "monitor name");
    Check(sd_bus_message_open_container(m, 'a', "(siiddada{sv})"), "modes");
    // Modes that are not current, of other sizes, come before and after it.
    Check(sd_bus_message_append(m, "(siiddada{sv})", "before", 640, 480, 60.0, 1.0, 1, 1.0, 0),
          "mode");
    // An array in the argument list is its count followed by its items: "2, 1.0, 2.0" is two
    // scales, and the next 2 announces two properties. The arguments are variadic, so doubles need
    // their decimal point.
    Check(sd_bus_message_append(m, "(siiddada{sv})", "current", monitor.mode_width,
                                monitor.mode_height, 60.0, 1.0, 2, 1.0, 2.0, 2, "is-current", "b",
                                1, "is-preferred", "b", 0),
          "mode");
    // Carries "is-current" with the value false, so a reader that checks just for the key would
    // pick this mode's 800x600.
    Check(sd_bus_message_append(m, "(siiddada{sv})", "after", 800, 600, 60.0, 1.0, 1, 1.0, 1,
                                "is-current", "b", 0),
          "mode");
    Check(sd_bus_message_close_container(m), "modes");
    Check(sd_bus_message_append(m, "a{sv}", 1, "display-name", "s", "Fake"), "properties");
    Check(sd_bus_message_close_container(m), "monitor");
  }
  Check(sd_bus_message_close_container(m), "monitors");
  Check(sd_bus_message_open_container(m, 'a', "(iiduba(ssss)a{sv})"), "logical monitors");
  for (std::size_t i = 0; i < display.monitors.size(); ++i) {
    const FakeMonitor& monitor = display.monitors[i];
    const std::string connector = "Fake-" + std::to_string(i);
    // After the primary flag come 1, the count of monitors shown here, then the four strings that
    // identify it, then 0 properties.
    Check(sd_bus_message_append(m, "(iiduba(ssss)a{sv})", monitor.x, monitor.y, monitor.scale,
                                monitor.transform, static_cast<int>(monitor.primary), 1,
                                connector.c_str(), "Fake", "Monitor", "1", 0),
          "logical monitor");
  }
  Check(sd_bus_message_close_container(m), "logical monitors");
  if (display.layout_mode) {
    Check(sd_bus_message_append(m, "a{sv}", 2, "supports-mirroring", "b", 1, "layout-mode", "u",
                                *display.layout_mode),
          "properties");
  } else {
    Check(sd_bus_message_append(m, "a{sv}", 1, "supports-mirroring", "b", 1), "properties");
  }
  // With no bus given, sd-bus sends on the connection the message belongs to.
  return sd_bus_send(nullptr, m, nullptr);
}

// The connection is a parameter because the bus stamps each signal with its sender, which is what
// tells the impostor's Response from the portal's. No destination is set, so the signal reaches
// those whose match rules fit it.
int EmitResponse(sd_bus* bus, const std::string& path, std::uint32_t response,
                 const std::optional<std::string>& uri) {
  sd_bus_message* raw = nullptr;
  Check(sd_bus_message_new_signal(bus, &raw, path.c_str(), kRequest, "Response"), "signal");
  Message signal(raw);
  Check(sd_bus_message_append(signal.get(), "u", response), "response");
  if (uri) {
    Check(sd_bus_message_append(signal.get(), "a{sv}", 1, "uri", "s", uri->c_str()), "results");
  } else {
    // The dictionary has to be present even when empty, or the signal's signature would be wrong.
    Check(sd_bus_message_append(signal.get(), "a{sv}", 0), "results");
  }
  return sd_bus_send(bus, signal.get(), nullptr);
}

// Turns a unique name into one element of an object path, which allows neither colon nor dot:
// ":1.42" becomes "1_42".
std::string SenderPart(const char* sender) {
  std::string part = sender[0] == ':' ? sender + 1 : sender;
  for (char& c : part) {
    if (c == '.') c = '_';
  }
  return part;
}

}  // namespace

FakeDesktop::FakeDesktop(const std::string& address, std::optional<FakeDisplayConfig> display,
                         std::optional<FakePortal> portal)
    : display_(std::move(display)), portal_(std::move(portal)) {
  Check(sd_bus_new(&bus_), "sd_bus_new");
  Check(sd_bus_set_address(bus_, address.c_str()), "address");
  Check(sd_bus_set_bus_client(bus_, 1), "client");
  Check(sd_bus_start(bus_), "start");
  // Registers a handler with this object as its data and keeps the slot, since releasing the slot
  // removes the handler.
  const auto add = [this](const char* path, sd_bus_message_handler_t handler, bool fallback) {
    sd_bus_slot* slot = nullptr;
    Check(fallback ? sd_bus_add_fallback(bus_, &slot, path, handler, this)
                   : sd_bus_add_object(bus_, &slot, path, handler, this),
          "object");
    slots_.push_back(slot);
  };
  if (display_) {
    add("/org/gnome/Mutter/DisplayConfig", OnDisplayConfig, false);
    Check(sd_bus_request_name(bus_, kDisplayConfig, 0), "name");
  }
  if (portal_ && portal_->impostor_uri) {
    // A connection of its own gives the impostor a unique name other than the portal's.
    Check(sd_bus_new(&impostor_), "sd_bus_new");
    Check(sd_bus_set_address(impostor_, address.c_str()), "address");
    Check(sd_bus_set_bus_client(impostor_, 1), "client");
    Check(sd_bus_start(impostor_), "start");
  }
  if (portal_ && portal_->answer == FakePortal::Answer::kOnItsOwnPath) {
    // Sees every rule asked of the bus from now on.
    Check(sd_bus_new(&monitor_), "sd_bus_new");
    Check(sd_bus_set_address(monitor_, address.c_str()), "address");
    Check(sd_bus_set_bus_client(monitor_, 1), "client");
    Check(sd_bus_set_monitor(monitor_, 1), "monitor");
    Check(sd_bus_start(monitor_), "start");
    sd_bus_message* raw = nullptr;
    Check(sd_bus_message_new_method_call(monitor_, &raw, "org.freedesktop.DBus",
                                         "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                                         "BecomeMonitor"),
          "BecomeMonitor");
    const Message call(raw);
    Check(sd_bus_message_append(call.get(), "asu", 1,
                                "type='method_call',interface='org.freedesktop.DBus',"
                                "member='AddMatch'",
                                0u),
          "BecomeMonitor");
    // Waiting for the reply ensures that monitoring is in force before the portal's name is taken,
    // so no caller's AddMatch is missed.
    Check(sd_bus_call(monitor_, call.get(), 0, nullptr, nullptr), "BecomeMonitor");
  }
  if (portal_) {
    add("/org/freedesktop/portal/desktop", OnPortal, false);
    // A fallback also serves the paths below its own, which is needed because request paths are
    // known only once a call arrives.
    add(kRequests, OnRequest, true);
    Check(sd_bus_request_name(bus_, kPortal, 0), "name");
  }
  // Started last, as its handlers use the members set above. Calls that arrive earlier wait on the
  // connection until it is processed.
  serving_ = std::thread([this] {
    while (!ending_) {
      std::unique_lock lock(mutex_);
      const int processed = sd_bus_process(bus_, nullptr);
      lock.unlock();
      if (processed < 0) return;
      // Reached when nothing was left to process. The wait is outside the lock so that Calls() can
      // get in, and its 20 ms limit bounds how long the destructor waits for `ending_` to be
      // noticed.
      if (processed == 0) sd_bus_wait(bus_, 20'000);
    }
  });
}

FakeDesktop::~FakeDesktop() {
  ending_ = true;
  // The thread has to be gone before slots and connections are released, because its handlers use
  // them.
  serving_.join();
  for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus_);
  if (impostor_ != nullptr) sd_bus_flush_close_unref(impostor_);
  if (monitor_ != nullptr) sd_bus_flush_close_unref(monitor_);
}

PortalCalls FakeDesktop::Calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

int FakeDesktop::OnDisplayConfig(sd_bus_message* m, void* data, sd_bus_error* /*error*/) {
  auto* self = static_cast<FakeDesktop*>(data);
  // Returning 0 leaves the call unhandled, and sd-bus then answers it with an error itself.
  if (sd_bus_message_is_method_call(m, kDisplayConfig, "GetCurrentState") <= 0) return 0;
  ++self->display_calls_;
  return ReplyCurrentState(m, *self->display_);
}

int FakeDesktop::OnPortal(sd_bus_message* m, void* data, sd_bus_error* /*error*/) {
  auto* self = static_cast<FakeDesktop*>(data);
  // Without the method the object still exists, so the caller gets sd-bus's unknown-method error
  // instead of one about a missing service.
  if (!self->portal_->has_screenshot ||
      sd_bus_message_is_method_call(m, "org.freedesktop.portal.Screenshot", "Screenshot") <= 0) {
    return 0;
  }
  return self->AnswerScreenshot(m);
}

int FakeDesktop::OnRequest(sd_bus_message* m, void* data, sd_bus_error* /*error*/) {
  auto* self = static_cast<FakeDesktop*>(data);
  if (sd_bus_message_is_method_call(m, kRequest, "Close") <= 0) return 0;
  self->calls_.closed.emplace_back(sd_bus_message_get_path(m));
  return sd_bus_reply_method_return(m, "");
}

// The bus has taken a rule that names `path` once its monitor sees the
// AddMatch call: it passes the call on to monitors only after acting on it,
// and a signal sent from now on is matched against the rule. Waits ten
// seconds at most; a caller that never subscribes then misses the signal.
void FakeDesktop::WaitForSubscription(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    sd_bus_message* raw = nullptr;
    const int processed = sd_bus_process(monitor_, &raw);
    Check(processed, "monitor");
    const Message seen(raw);
    const char* rule = nullptr;
    // The quotes are part of the search, so a path ending in /42 isn't found in a rule for /421.
    // `rule` points into the message and is valid while `seen` lives.
    if (seen && sd_bus_message_is_method_call(seen.get(), "org.freedesktop.DBus", "AddMatch") > 0 &&
        sd_bus_message_read(seen.get(), "s", &rule) > 0 &&
        std::string_view(rule).find("'" + path + "'") != std::string_view::npos) {
      return;
    }
    if (processed == 0) sd_bus_wait(monitor_, 100'000);
  }
}

// Runs on the serving thread with the mutex held.
int FakeDesktop::AnswerScreenshot(sd_bus_message* m) {
  PortalCalls& calls = calls_;
  ++calls.screenshots;
  const char* parent = nullptr;
  Check(sd_bus_message_read(m, "s", &parent), "parent_window");
  calls.parent_window = parent;
  Check(sd_bus_message_enter_container(m, 'a', "{sv}"), "options");
  // Each entry must be entered, read to its end and left again before the next can be entered; the
  // loop ends when none remains.
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    Check(sd_bus_message_read(m, "s", &key), "key");
    if (std::strcmp(key, "handle_token") == 0) {
      const char* token = nullptr;
      Check(sd_bus_message_read(m, "v", "s", &token), "handle_token");
      calls.handle_token = token;
    } else if (std::strcmp(key, "interactive") == 0 || std::strcmp(key, "modal") == 0) {
      // sd-bus writes a boolean as an int, so a bool variable would be too small.
      int value = 0;
      Check(sd_bus_message_read(m, "v", "b", &value), "flag");
      (key[0] == 'i' ? calls.interactive : calls.modal) = value != 0;
    } else {
      // An unread value would make leaving the entry fail.
      Check(sd_bus_message_skip(m, "v"), "skip");
    }
    Check(sd_bus_message_exit_container(m), "entry");
  }
  Check(sd_bus_message_exit_container(m), "options");

  const FakePortal& portal = *portal_;
  const std::string sender = SenderPart(sd_bus_message_get_sender(m));
  // For sender ":1.7" and token "abc" the path ends in /1_7/abc, or in /1_7/42 when the portal
  // picks its own, which the caller can't predict.
  calls.request_path = portal.answer == FakePortal::Answer::kOnItsOwnPath
                           ? std::string(kRequests) + "/" + sender + "/42"
                           : std::string(kRequests) + "/" + sender + "/" + calls.handle_token;
  if (portal.impostor_uri) {
    // Goes out on the path the caller expects and with response 0, so only its sender gives it
    // away.
    Check(EmitResponse(impostor_, std::string(kRequests) + "/" + sender + "/" + calls.handle_token,
                       0, portal.impostor_uri),
          "Response");
    // Once the bus answers the impostor's next call it has passed its
    // Response on: the caller reads it before anything the portal sends.
    Check(sd_bus_call_method(impostor_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetId", nullptr, nullptr, ""),
          "GetId");
  }
  if (portal.answer == FakePortal::Answer::kBeforeReply) {
    // Queued on the same connection ahead of the reply, and the bus keeps that order.
    Check(EmitResponse(bus_, calls.request_path, portal.response, portal.uri), "Response");
  }
  Check(sd_bus_reply_method_return(m, "o", calls.request_path.c_str()), "reply");
  if (portal.answer == FakePortal::Answer::kAfterReply) {
    Check(EmitResponse(bus_, calls.request_path, portal.response, portal.uri), "Response");
  }
  if (portal.answer == FakePortal::Answer::kOnItsOwnPath) {
    // Its caller learns the path from the reply and must subscribe to it
    // before the Response goes out.
    Check(sd_bus_flush(bus_), "flush");
    WaitForSubscription(calls.request_path);
    Check(EmitResponse(bus_, calls.request_path, portal.response, portal.uri), "Response");
  }
  // Tells sd-bus that the call was handled. With kNever no branch above sends a Response, and the
  // caller has just the reply.
  return 1;
}

}  // namespace trevask::testing
