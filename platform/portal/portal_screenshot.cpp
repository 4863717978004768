#include "platform/portal/portal_screenshot.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "interfaces/errors.h"

namespace trevask {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kRequest[] = "org.freedesktop.portal.Request";

// A Response as it was heard, and who sent it.
struct Answer {
  std::string sender;
  bool readable = false;
  std::uint32_t code = 0;
  std::string uri;
};

// Response (u response, a{sv} results).
Answer ReadResponse(sd_bus_message* m) {
  Answer answer;
  const char* sender = sd_bus_message_get_sender(m);
  answer.sender = sender != nullptr ? sender : "";
  if (sd_bus_message_read(m, "u", &answer.code) <= 0 ||
      sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) {
    return answer;
  }
  while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) <= 0) return answer;
    if (std::strcmp(key, "uri") == 0 &&
        sd_bus_message_verify_type(m, SD_BUS_TYPE_VARIANT, "s") > 0) {
      const char* uri = nullptr;
      if (sd_bus_message_read(m, "v", "s", &uri) <= 0) return answer;
      answer.uri = uri;
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return answer;
    }
    if (sd_bus_message_exit_container(m) < 0) return answer;
  }
  answer.readable = sd_bus_message_exit_container(m) >= 0;
  return answer;
}

// Every Response heard on the request's path. Any program on the bus may
// send one, and the URI of the one believed is a file Trevask removes: only
// the portal's counts, and which connection is the portal's, only the
// reply to the call tells, which may come after the Response.
class Answers {
 public:
  // Called from sd-bus's dispatch: records, never raises.
  void Hear(sd_bus_message* m) noexcept {
    try {
      if (heard_.size() < kMostKept) heard_.push_back(ReadResponse(m));
    } catch (const std::exception&) {
      // No memory to keep it: as if it was not heard.
    }
  }
  const Answer* From(const std::string& sender) const {
    const auto found = std::ranges::find(heard_, sender, &Answer::sender);
    return found != heard_.end() ? &*found : nullptr;
  }

 private:
  static constexpr std::size_t kMostKept = 16;
  std::vector<Answer> heard_;
};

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
  Answers answers;
  const auto on_response = [&answers](sd_bus_message* m) { answers.Hear(m); };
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
  const char* portal_name = sd_bus_message_get_sender(reply.get());
  if (sd_bus_message_read(reply.get(), "o", &handle_path) <= 0 || portal_name == nullptr) {
    throw EScreenUnavailable("The desktop portal's Screenshot gave no request");
  }
  const std::string handle = handle_path;
  const std::string portal = portal_name;
  // Portals older than handle_token answer on a path of their own.
  if (handle != expected) {
    matches.push_back(bus.MatchSignal(handle, kRequest, "Response", on_response, call_deadline));
  }

  try {
    bus.ProcessUntil([&answers, &portal] { return answers.From(portal) != nullptr; },
                     answer_deadline);
  } catch (const EScreenUnavailable& error) {
    CloseRequest(bus, handle);
    throw EScreenUnavailable("The desktop portal did not answer: " + error.Message());
  }
  const Answer& answer = *answers.From(portal);
  if (!answer.readable) throw EScreenUnavailable("The desktop portal's Response cannot be read");
  if (answer.code == 1) {
    throw EScreenUnavailable("The desktop portal's screenshot was cancelled: a person said no");
  }
  if (answer.code != 0) {
    // GNOME's back-end answers 2 where the permission is "no".
    throw EScreenUnavailable("The desktop portal refused the screenshot (response " +
                             std::to_string(answer.code) +
                             "): its screenshot permission may be \"no\" (see GNOME in man "
                             "trevask for how to allow it)");
  }
  if (answer.uri.empty()) throw EScreenUnavailable("The desktop portal gave no picture");
  return answer.uri;
}

}  // namespace trevask
