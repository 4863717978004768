// The tests' own portal caller, written from the portal's and Mutter's D-Bus
// documentation alone and sharing no code with Trevask, so that the tests
// can hold Trevask's pictures and monitor rectangles against it.
//
//   portal_client screenshot [--timeout-ms N] [--delete]
//     Asks org.freedesktop.portal.Screenshot for a non-interactive,
//     non-modal picture. Prints "response N" once the Response arrives and,
//     when N is 0, "uri URI" and "path PATH". Exit status: 0 for response 0,
//     2 for any other response, 3 when no response came in time, 1 for a
//     D-Bus error (its name and message go to standard error).
//     --delete removes the saved file after printing its path.
//   portal_client monitors
//     Prints one line per logical monitor of
//     org.gnome.Mutter.DisplayConfig.GetCurrentState:
//     "X Y WIDTH HEIGHT SCALE PRIMARY CONNECTOR", PRIMARY being 1 or 0,
//     the rectangle in the layout's own coordinates.
//   portal_client primary-monitor
//     The same line for the primary logical monitor only.
//
// The session bus is the one DBUS_SESSION_BUS_ADDRESS names; --address
// ADDRESS overrides it.
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// These values are the process's exit statuses. main returns them unchanged, so a caller can tell
// a refused picture from a late one and from a bus failure.
constexpr int kExitError = 1;
constexpr int kExitRefused = 2;
constexpr int kExitTimeout = 3;

// Flushes before closing, so messages still queued for sending go out before the connection is
// dropped. unique_ptr skips the deleter for a null pointer.
struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// An sd-bus failure, with the D-Bus error name when the peer sent one.
class BusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// sd-bus reports failure as a negative errno, so the sign is flipped for strerror. Zero and
// positive results pass. Callers that need to tell 0 from 1, such as the container loops, test the
// result themselves.
void Check(int result, const char* what) {
  if (result < 0) throw BusError(std::string(what) + ": " + std::strerror(-result));
}

// Owns an sd_bus_error so that a throw in between cannot leak it.
class ErrorHolder {
 public:
  ErrorHolder() = default;
  ~ErrorHolder() { sd_bus_error_free(&error_); }
  // error_ can own its strings, and a copy would free them a second time in its destructor.
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;
  sd_bus_error* Get() { return &error_; }
  // Prefers the name and message the peer sent. When the call failed without filling in the error,
  // it falls back to `result`, which must then be a negative errno. The peer may leave out the
  // message, so a null one becomes empty text.
  std::string Describe(const char* what, int result) const {
    if (sd_bus_error_is_set(&error_)) {
      return std::string(what) + ": " + error_.name + ": " +
             (error_.message != nullptr ? error_.message : "");
    }
    return std::string(what) + ": " + std::strerror(-result);
  }

 private:
  // Must start out unset: sd_bus_call expects a clean error, and Describe relies on that to tell a
  // peer's error from a local failure.
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Returns a started connection owned by the caller, which must outlive the messages and slots made
// from it. Without an address sd-bus picks the user's bus; with one, the connection is built by
// hand in the order new, configure, start.
Bus Connect(const std::optional<std::string>& address) {
  sd_bus* raw = nullptr;
  if (!address) {
    Check(sd_bus_open_user(&raw), "cannot connect to the session bus");
    return Bus(raw);
  }
  Check(sd_bus_new(&raw), "sd_bus_new");
  // Takes ownership before the remaining checks, so a throw from any of them releases the
  // half-built connection.
  Bus bus(raw);
  Check(sd_bus_set_address(bus.get(), address->c_str()), "bad bus address");
  // Marks the peer as a message bus, which makes sd-bus send Hello and receive a unique name.
  // TakeScreenshot needs that name to work out the request path. This has to be set before
  // sd_bus_start.
  Check(sd_bus_set_bus_client(bus.get(), 1), "sd_bus_set_bus_client");
  Check(sd_bus_start(bus.get()), "cannot connect to the session bus");
  return bus;
}

// The monotonic clock is unaffected by changes to the wall clock, so a deadline computed from it
// holds. 5 s and 2500 ns give 5000002.
std::uint64_t NowMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// "file:///a%20b" -> "/a b"; empty for any other scheme.
std::string PathOfFileUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.substr(0, kScheme.size()) != kScheme) return {};
  uri.remove_prefix(kScheme.size());
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    // The bound demands two characters after the percent sign. In "/a%20b" the sign is at index 2,
    // "20" is read as 32, a space, and i moves to 4 so that the loop goes on with 'b' at 5. A sign
    // with too little after it, as in "100%", is copied as it stands.
    if (uri[i] == '%' && i + 2 < uri.size()) {
      const std::string hex(uri.substr(i + 1, 2));
      char* end = nullptr;
      const long value = std::strtol(hex.c_str(), &end, 16);
      // Both characters must have been consumed as hexadecimal. Otherwise, as with "%zz", control
      // falls through and the percent sign is kept as an ordinary character.
      if (end == hex.c_str() + 2) {
        path.push_back(static_cast<char>(value));
        i += 2;
        continue;
      }
    }
    path.push_back(uri[i]);
  }
  return path;
}

// Filled in by OnResponse and polled by the loop in TakeScreenshot. `arrived` is separate from
// `code` because 0 is also the code for success.
struct Response {
  bool arrived = false;
  std::uint32_t code = 0;
  std::string uri;
};

// Runs inside sd_bus_process, on the same thread as the waiting loop, so Response needs no lock.
// It reports problems by leaving fields unset instead of throwing, since an exception would have
// to pass through sd-bus's C frames.
int OnResponse(sd_bus_message* message, void* user_data, sd_bus_error* /*error*/) {
  auto* response = static_cast<Response*>(user_data);
  std::uint32_t code = 0;
  // Without a readable code the signal is ignored: `arrived` stays false and the caller goes on
  // waiting until its deadline.
  if (sd_bus_message_read(message, "u", &code) < 0) return 0;
  response->code = code;
  if (sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}") >= 0) {
    while (sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(message, "s", &key) < 0) break;
      // A "uri" whose variant does not hold a string fails to open and falls to the skip below,
      // like any other key. The value has to be consumed either way before the dictionary entry
      // can be left.
      if (std::strcmp(key, "uri") == 0 &&
          sd_bus_message_enter_container(message, SD_BUS_TYPE_VARIANT, "s") > 0) {
        const char* uri = nullptr;
        // The string read belongs to the message, so it is copied into the Response, which
        // outlives this callback.
        if (sd_bus_message_read(message, "s", &uri) >= 0) response->uri = uri;
        sd_bus_message_exit_container(message);
      } else {
        sd_bus_message_skip(message, "v");
      }
      sd_bus_message_exit_container(message);
    }
    sd_bus_message_exit_container(message);
  }
  // Set last, once code and uri are in place, because this flag is what ends the wait.
  response->arrived = true;
  return 0;
}

// Predicts the object path on which the portal will emit Response, so the subscription can exist
// before the call. Sender ":1.42" and token "portal_client_77" give
// "/org/freedesktop/portal/desktop/request/1_42/portal_client_77".
std::string RequestPath(const char* unique_name, const std::string& token) {
  // ":1.42" becomes "1_42", as the Request interface's documentation says.
  std::string sender = unique_name[0] == ':' ? unique_name + 1 : unique_name;
  // D-Bus object path elements allow only letters, digits and underscores, so a dot would make the
  // path invalid.
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

// The returned slot keeps the match alive, and dropping it ends the subscription. `response` is
// handed to the callback as a bare pointer and must outlive the slot.
Slot SubscribeResponse(sd_bus* bus, const std::string& path, Response* response) {
  sd_bus_slot* slot = nullptr;
  Check(sd_bus_match_signal(bus, &slot, nullptr, path.c_str(), "org.freedesktop.portal.Request",
                            "Response", OnResponse, response),
        "cannot subscribe to Response");
  return Slot(slot);
}

int TakeScreenshot(sd_bus* bus, std::uint64_t timeout_us, bool delete_file) {
  const char* unique_name = nullptr;
  Check(sd_bus_get_unique_name(bus, &unique_name), "no unique name");
  const std::string token = "portal_client_" + std::to_string(::getpid());
  const std::string expected_path = RequestPath(unique_name, token);

  // The Response may follow the call's reply at once: subscribe first.
  Response response;
  // Declared after `response` so that it is destroyed first: the matches are gone before the
  // object they write to. It holds a second slot only when the portal answers with another path.
  std::vector<Slot> slots;
  slots.push_back(SubscribeResponse(bus, expected_path, &response));

  sd_bus_message* raw = nullptr;
  Check(sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.portal.Desktop",
                                       "/org/freedesktop/portal/desktop",
                                       "org.freedesktop.portal.Screenshot", "Screenshot"),
        "cannot make the call");
  Message call(raw);
  Check(sd_bus_message_append(call.get(), "s", ""), "append");
  Check(sd_bus_message_append(call.get(), "a{sv}", 3, "handle_token", "s", token.c_str(), "modal",
                              "b", 0, "interactive", "b", 0),
        "append");

  ErrorHolder error;
  sd_bus_message* raw_reply = nullptr;
  // Blocks for the method reply only, which carries a request handle; the outcome comes later in
  // the Response signal. Signals that arrive meanwhile stay queued until sd_bus_process dispatches
  // them below.
  const int called = sd_bus_call(bus, call.get(), timeout_us, error.Get(), &raw_reply);
  if (called < 0) throw BusError(error.Describe("Screenshot failed", called));
  Message reply(raw_reply);
  // Points into `reply`, which therefore has to stay alive while the handle is compared and
  // subscribed to.
  const char* handle = nullptr;
  Check(sd_bus_message_read(reply.get(), "o", &handle), "bad reply");
  // Portals older than the handle_token rule may answer on another path.
  if (expected_path != handle) slots.push_back(SubscribeResponse(bus, handle, &response));

  // Counted from the reply, so the wait for the signal gets the full allowance whatever time the
  // call itself took.
  const std::uint64_t deadline = NowMicroseconds() + timeout_us;
  while (!response.arrived) {
    const int processed = sd_bus_process(bus, nullptr);
    Check(processed, "lost the bus");
    // A positive result means something was handled and more may be queued. The queue is drained
    // before sleeping, because sd_bus_wait is meant to be called only when there is nothing left
    // to process.
    if (processed > 0) continue;
    const std::uint64_t now = NowMicroseconds();
    if (now >= deadline) {
      std::fprintf(stderr, "no Response within the time allowed\n");
      return kExitTimeout;
    }
    // Takes a relative time in microseconds; the check above keeps the subtraction from wrapping.
    // An interrupted wait is no failure: the loop just looks at the queue and the clock again.
    const int waited = sd_bus_wait(bus, deadline - now);
    if (waited < 0 && waited != -EINTR) Check(waited, "lost the bus");
  }
  std::printf("response %u\n", response.code);
  if (response.code != 0) return kExitRefused;
  std::printf("uri %s\n", response.uri.c_str());
  const std::string path = PathOfFileUri(response.uri);
  std::printf("path %s\n", path.c_str());
  // Pushes the path out before the file is touched, so a reader of a pipe has it even if deletion
  // fails.
  std::fflush(stdout);
  if (delete_file && !path.empty() && ::unlink(path.c_str()) != 0) {
    std::perror("cannot delete the picture");
    return kExitError;
  }
  return 0;
}

struct Mode {
  std::string id;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool current = false;
};

struct LogicalMonitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  double scale = 1;
  std::uint32_t transform = 0;
  bool primary = false;
  std::vector<std::string> connectors;
};

// Consumes one whole a{sv} at the message's read position and leaves the position just after it.
// Gives no value when the key is absent, and the last value if the key is repeated.
std::optional<bool> ReadBoolProperty(sd_bus_message* message, const char* wanted) {
  std::optional<bool> found;
  Check(sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}"), "a{sv}");
  while (sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    const char* key = nullptr;
    Check(sd_bus_message_read(message, "s", &key), "key");
    if (std::strcmp(key, wanted) == 0) {
      // sd-bus reads a D-Bus boolean into an int, not a C++ bool, so the variable has to be this
      // wide.
      int value = 0;
      Check(sd_bus_message_read(message, "v", "b", &value), "bool property");
      found = value != 0;
    } else {
      Check(sd_bus_message_skip(message, "v"), "skip");
    }
    Check(sd_bus_message_exit_container(message), "exit");
  }
  Check(sd_bus_message_exit_container(message), "exit");
  return found;
}

// Reads the reply strictly front to back: serial, physical monitors, logical monitors, properties.
// The layout mode comes last, so rectangles are worked out only after everything is parsed.
int PrintMonitors(sd_bus* bus, bool primary_only) {
  ErrorHolder error;
  sd_bus_message* raw_reply = nullptr;
  const int called = sd_bus_call_method(
      bus, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
      "org.gnome.Mutter.DisplayConfig", "GetCurrentState", error.Get(), &raw_reply, "");
  if (called < 0) throw BusError(error.Describe("GetCurrentState failed", called));
  Message reply(raw_reply);
  sd_bus_message* m = reply.get();

  std::uint32_t serial = 0;
  Check(sd_bus_message_read(m, "u", &serial), "serial");

  // Monitor connector -> its current mode.
  std::vector<std::pair<std::string, Mode>> current_modes;
  Check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "((ssss)a(siiddada{sv})a{sv})"),
        "monitors");
  // Entering returns 0 at the end of the array, which ends the loop. Each struct must be consumed
  // to its last field before it can be exited, hence the skips for fields that are not used.
  while (sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "(ssss)a(siiddada{sv})a{sv}") > 0) {
    const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial_text = nullptr;
    Check(sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial_text),
          "monitor name");
    const std::string name = connector;
    Check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(siiddada{sv})"), "modes");
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "siiddada{sv}") > 0) {
      Mode mode;
      const char* id = nullptr;
      double refresh = 0, preferred_scale = 0;
      Check(sd_bus_message_read(m, "siidd", &id, &mode.width, &mode.height, &refresh,
                                &preferred_scale),
            "mode");
      mode.id = id;
      Check(sd_bus_message_skip(m, "ad"), "scales");
      mode.current = ReadBoolProperty(m, "is-current").value_or(false);
      Check(sd_bus_message_exit_container(m), "exit");
      // Only current modes are kept, so a monitor that is switched off has no entry here.
      if (mode.current) current_modes.emplace_back(name, mode);
    }
    Check(sd_bus_message_exit_container(m), "exit");
    Check(sd_bus_message_skip(m, "a{sv}"), "skip");
    Check(sd_bus_message_exit_container(m), "exit");
  }
  Check(sd_bus_message_exit_container(m), "exit");

  std::vector<LogicalMonitor> logical;
  Check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(iiduba(ssss)a{sv})"),
        "logical monitors");
  while (sd_bus_message_enter_container(m, SD_BUS_TYPE_STRUCT, "iiduba(ssss)a{sv}") > 0) {
    LogicalMonitor monitor;
    int primary = 0;
    Check(sd_bus_message_read(m, "iidub", &monitor.x, &monitor.y, &monitor.scale,
                              &monitor.transform, &primary),
          "logical monitor");
    monitor.primary = primary != 0;
    Check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "(ssss)"), "monitor names");
    const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *serial_text = nullptr;
    // Several connectors in one logical monitor mean mirrored outputs; all are collected, though
    // printing uses just the first.
    while (sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial_text) > 0) {
      monitor.connectors.emplace_back(connector);
    }
    Check(sd_bus_message_exit_container(m), "exit");
    Check(sd_bus_message_skip(m, "a{sv}"), "skip");
    Check(sd_bus_message_exit_container(m), "exit");
    logical.push_back(monitor);
  }
  Check(sd_bus_message_exit_container(m), "exit");

  // Layout mode 1 lays monitors out in logical pixels (mode size / scale),
  // 2 (the default) in physical pixels.
  std::uint32_t layout_mode = 2;
  Check(sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}"), "properties");
  while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    const char* key = nullptr;
    Check(sd_bus_message_read(m, "s", &key), "key");
    if (std::strcmp(key, "layout-mode") == 0) {
      Check(sd_bus_message_read(m, "v", "u", &layout_mode), "layout-mode");
    } else {
      Check(sd_bus_message_skip(m, "v"), "skip");
    }
    Check(sd_bus_message_exit_container(m), "exit");
  }
  Check(sd_bus_message_exit_container(m), "exit");

  bool printed = false;
  for (const LogicalMonitor& monitor : logical) {
    if (primary_only && !monitor.primary) continue;
    if (monitor.connectors.empty()) continue;
    const Mode* mode = nullptr;
    for (const auto& [connector, candidate] : current_modes) {
      if (connector == monitor.connectors.front()) mode = &candidate;
    }
    // Without a current mode there is no size to print, so the monitor is left out, and if no line
    // is printed at all the run ends in an error.
    if (mode == nullptr) continue;
    double width = mode->width;
    double height = mode->height;
    // Odd transforms are the quarter turns, flipped ones (5 and 7) included. A 2560x1440 mode with
    // transform 1 becomes 1440x2560, and at scale 2 in layout mode 1 it prints as 720 1280.
    if (monitor.transform % 2 == 1) std::swap(width, height);  // 90 and 270 degrees
    if (layout_mode == 1) {
      width /= monitor.scale;
      height /= monitor.scale;
    }
    // Division by a fractional scale need not come out whole, so the result is rounded: 2560 / 1.5
    // prints as 1707.
    std::printf("%d %d %ld %ld %g %d %s\n", monitor.x, monitor.y, std::lround(width),
                std::lround(height), monitor.scale, monitor.primary ? 1 : 0,
                monitor.connectors.front().c_str());
    printed = true;
  }
  if (!printed) {
    std::fprintf(stderr, "no %s\n", primary_only ? "primary logical monitor" : "logical monitor");
    return kExitError;
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: portal_client [--address ADDRESS] screenshot [--timeout-ms N] [--delete]\n"
               "       portal_client [--address ADDRESS] monitors|primary-monitor\n");
  return kExitError;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> address;
  std::string mode;
  // Twenty seconds, in the microseconds sd-bus counts in. The option is given in milliseconds, so
  // 1500 becomes 1500000.
  std::uint64_t timeout_us = 20'000'000;
  bool delete_file = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--address" && i + 1 < argc) {
      address = argv[++i];
    } else if (argument == "--timeout-ms" && i + 1 < argc) {
      timeout_us = std::strtoull(argv[++i], nullptr, 10) * 1000u;
    } else if (argument == "--delete") {
      delete_file = true;
    } else if (mode.empty()) {
      mode = argument;
    } else {
      return Usage();
    }
  }
  try {
    // Lives inside the try block, so the connection is closed both on return and before a BusError
    // is reported.
    Bus bus = Connect(address);
    if (mode == "screenshot") return TakeScreenshot(bus.get(), timeout_us, delete_file);
    if (mode == "monitors") return PrintMonitors(bus.get(), false);
    if (mode == "primary-monitor") return PrintMonitors(bus.get(), true);
    return Usage();
  } catch (const BusError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return kExitError;
  }
}
