#include "platform/portal/portal_screenshot.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "interfaces/errors.h"

namespace trevask {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kRequest[] = "org.freedesktop.portal.Request";

struct Answer {
  bool arrived = false;
  bool readable = true;
  std::uint32_t code = 0;
  std::string uri;
};

// Response (u response, a{sv} results). Called from sd-bus's dispatch, so
// it records what it finds and never raises.
void ReadResponse(sd_bus_message* m, Answer& answer) noexcept {
  answer.arrived = true;
  answer.readable = false;
  if (sd_bus_message_read(m, "u", &answer.code) <= 0 ||
      sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) {
    return;
  }
  while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) <= 0) return;
    if (std::strcmp(key, "uri") == 0 &&
        sd_bus_message_verify_type(m, SD_BUS_TYPE_VARIANT, "s") > 0) {
      const char* uri = nullptr;
      if (sd_bus_message_read(m, "v", "s", &uri) <= 0) return;
      answer.uri = uri;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return;
    }
    if (sd_bus_message_exit_container(m) < 0) return;
  }
  answer.readable = sd_bus_message_exit_container(m) >= 0;
}

// Tells the portal that no one waits for the request any more, so that a
// question left on the screen goes away. Whether it hears is not waited for.
void CloseRequest(const SessionBus& bus, const std::string& handle) noexcept {
  try {
    const BusMessage close = bus.NewCall(kPortal, handle.c_str(), kRequest, "Close");
    bus.Send(close.get());
  } catch (const Error&) {
    // The request was lost with the connection, or is gone already.
  }
}

}  // namespace

std::string PortalRequestPath(const std::string& unique_name, const std::string& token) {
  std::string sender = unique_name.starts_with(':') ? unique_name.substr(1) : unique_name;
  std::ranges::replace(sender, '.', '_');
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

std::string TakePortalScreenshot(const SessionBus& bus, Deadline call_deadline,
                                 Deadline answer_deadline) {
  // Unique on this connection, which serves this one call.
  const std::string token = "trevask" + std::to_string(::getpid());
  const std::string expected = PortalRequestPath(bus.UniqueName(), token);
  Answer answer;
  const auto on_response = [&answer](sd_bus_message* m) {
    if (!answer.arrived) ReadResponse(m, answer);
  };
  // Before the call: the Response may follow its reply at once.
  std::vector<BusSlot> matches;
  matches.push_back(bus.MatchSignal(expected, kRequest, "Response", on_response, call_deadline));

  const BusMessage call = bus.NewCall(kPortal, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Screenshot", "Screenshot");
  if (sd_bus_message_append(call.get(), "sa{sv}", "", 3, "handle_token", "s", token.c_str(),
                            "interactive", "b", 0, "modal", "b", 0) < 0) {
    throw EScreenUnavailable("Cannot make the desktop portal's Screenshot call");
  }
  const BusMessage reply = bus.Call(call.get(), call_deadline);
  const char* handle_path = nullptr;
  if (sd_bus_message_read(reply.get(), "o", &handle_path) <= 0) {
    throw EScreenUnavailable("The desktop portal's Screenshot gave no request");
  }
  const std::string handle = handle_path;
  // Portals older than handle_token answer on a path of their own.
  if (handle != expected) {
    matches.push_back(bus.MatchSignal(handle, kRequest, "Response", on_response, call_deadline));
  }

  try {
    bus.ProcessUntil([&answer] { return answer.arrived; }, answer_deadline);
  } catch (const EScreenUnavailable& error) {
    CloseRequest(bus, handle);
    throw EScreenUnavailable("The desktop portal did not answer: " + error.Message());
  }
  if (!answer.readable) throw EScreenUnavailable("The desktop portal's Response cannot be read");
  if (answer.code == 1) throw EScreenUnavailable("The desktop portal's screenshot was refused");
  if (answer.code != 0) {
    throw EScreenUnavailable("The desktop portal's screenshot failed (response " +
                             std::to_string(answer.code) + ")");
  }
  if (answer.uri.empty()) throw EScreenUnavailable("The desktop portal gave no picture");
  return answer.uri;
}

}  // namespace trevask
