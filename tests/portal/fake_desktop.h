// Stand-ins for GNOME's services on a private bus, for the tests of the
// portal back-end's order and failure paths: Mutter's DisplayConfig and the
// desktop portal's Screenshot, each answering as the case sets it up, from a
// thread of their own. The real ones are tested in tests/gnome/.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/portal/display_layout.h"

namespace trevask::testing {

// A logical monitor of the fake's GetCurrentState: what the back-end should
// read back from it.
using FakeMonitor = LogicalMonitor;

struct FakeDisplayConfig {
  std::vector<FakeMonitor> monitors;
  std::optional<std::uint32_t> layout_mode = 2;  // none: the property is left out
};

struct FakePortal {
  // When the Response goes out: after the call's reply (as portals do),
  // before it (so only a caller subscribed before the call sees it), after
  // the reply on a request path of the portal's own choosing (as portals
  // older than handle_token do), or never.
  enum class Answer { kAfterReply, kBeforeReply, kOnItsOwnPath, kNever };
  Answer answer = Answer::kAfterReply;
  bool has_screenshot = true;  // false: the object has no Screenshot method
  std::uint32_t response = 0;
  std::optional<std::string> uri;  // sent in the results when set
  // When set, another connection (an impostor) sends a Response with this
  // URI on the request's path first, before the portal's own.
  std::optional<std::string> impostor_uri;
};

// What the fake portal was sent.
struct PortalCalls {
  int screenshots = 0;
  std::string parent_window;
  std::string handle_token;
  std::optional<bool> interactive;
  std::optional<bool> modal;
  std::string request_path;         // where it answered
  std::vector<std::string> closed;  // Request.Close calls, by path
};

class FakeDesktop {
 public:
  // Connects to the bus at `address` and takes the names of the services
  // given (none: the name stays unowned).
  FakeDesktop(const std::string& address, std::optional<FakeDisplayConfig> display,
              std::optional<FakePortal> portal);
  ~FakeDesktop();
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  PortalCalls Calls() const;
  int DisplayConfigCalls() const { return display_calls_; }

 private:
  static int OnDisplayConfig(sd_bus_message* m, void* data, sd_bus_error* error);
  static int OnPortal(sd_bus_message* m, void* data, sd_bus_error* error);
  static int OnRequest(sd_bus_message* m, void* data, sd_bus_error* error);
  int AnswerScreenshot(sd_bus_message* m);
  void WaitForSubscription(const std::string& path);

  std::optional<FakeDisplayConfig> display_;
  std::optional<FakePortal> portal_;
  sd_bus* bus_ = nullptr;
  sd_bus* impostor_ = nullptr;
  sd_bus* monitor_ = nullptr;  // for a portal that answers on its own path
  std::vector<sd_bus_slot*> slots_;
  mutable std::mutex mutex_;
  PortalCalls calls_;
  std::atomic<int> display_calls_{0};
  std::atomic<bool> ending_{false};
  std::thread serving_;
};

}  // namespace trevask::testing
