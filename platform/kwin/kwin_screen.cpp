#include "platform/kwin/kwin_screen.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "interfaces/errors.h"
#include "kde-output-order-v1-client-protocol.h"
#include "platform/kwin/kwin_screenshot.h"

namespace trevask {
namespace {

struct WaylandDestroy {
  void operator()(wl_registry* object) const { wl_registry_destroy(object); }
  void operator()(kde_output_order_v1* object) const { kde_output_order_v1_destroy(object); }
};
template <typename T>
using WaylandObject = std::unique_ptr<T, WaylandDestroy>;

// The output order as the compositor announces it: the names of a list
// arrive one by one, and `done` ends the list.
struct OutputOrder {
  WaylandObject<kde_output_order_v1> order;
  // Filled by the listener alone, which cppcheck does not follow.
  // cppcheck-suppress unusedStructMember
  std::vector<std::string> arriving;
  std::vector<std::string> names;
  bool done = false;
};

constexpr kde_output_order_v1_listener kOrderListener = {
    .output =
        [](void* data, kde_output_order_v1* /*order*/, const char* name) {
          static_cast<OutputOrder*>(data)->arriving.emplace_back(name);
        },
    .done =
        [](void* data, kde_output_order_v1* /*order*/) {
          auto* order = static_cast<OutputOrder*>(data);
          order->names = std::exchange(order->arriving, {});
          order->done = true;
        },
};

}  // namespace

KwinScreen::KwinScreen(const std::string& socket) : compositor_(socket) {}

bool KwinScreen::OffersScreenShot() const {
  return OffersKwinScreenShot(bus_, DeadlineAfter(kDisplayAnswerBound));
}

std::string KwinScreen::PrimaryScreenName(Deadline deadline) {
  OutputOrder order;
  WaylandObject<wl_registry> globals;
  if (compositor_.Display() != nullptr) {
    globals.reset(wl_display_get_registry(compositor_.Display()));
  }
  static constexpr wl_registry_listener kRegistryListener = {
      .global =
          [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
             std::uint32_t /*version*/) {
            auto* wanted = static_cast<OutputOrder*>(data);
            if (std::string_view(interface) != kde_output_order_v1_interface.name ||
                wanted->order) {
              return;
            }
            // Version 1 is the only one there is; a later one could send
            // events this listener does not know.
            wanted->order.reset(static_cast<kde_output_order_v1*>(
                wl_registry_bind(registry, name, &kde_output_order_v1_interface, 1)));
            kde_output_order_v1_add_listener(wanted->order.get(), &kOrderListener, wanted);
          },
      .global_remove = [](void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {},
  };
  if (globals) wl_registry_add_listener(globals.get(), &kRegistryListener, &order);
  compositor_.Roundtrip(deadline);
  if (!order.order) {
    throw EScreenUnavailable(
        "The compositor announces no output order (KDE Plasma 5.27 or later does)");
  }
  // The order is sent as soon as it is bound.
  compositor_.DispatchUntil([&order] { return order.done; }, deadline);
  if (order.names.empty()) throw EScreenUnavailable("KWin announces no screen");
  return order.names.front();
}

ScreenFrame KwinScreen::CopyPrimaryScreen() {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  const std::string primary = PrimaryScreenName(deadline);
  return CaptureKwinScreen(bus_, primary, deadline);
}

void KwinScreen::Release() { compositor_.Disconnect(); }

}  // namespace trevask
