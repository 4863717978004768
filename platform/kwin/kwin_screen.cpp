/*
 * Takes pictures of a KWin session by joining two sources: the Wayland connection tells which
 * outputs exist, their order and scale, and the session bus delivers pixels and window
 * descriptions. BindGlobals gathers the Wayland side once and keeps it until Release. ListMonitors
 * stores the list that CopyMonitor and CopyDesktop rely on, so it comes first. LocateWindow
 * likewise stores a picture, which the next CopyWindow hands out. KWin's areas and window places
 * are logical, and are converted to and from the monitors' pixels with the scale from
 * DescribeMonitors.
 */
#include "platform/kwin/kwin_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "interfaces/errors.h"
#include "kde-output-order-v1-client-protocol.h"
#include "platform/kwin/kwin_screenshot.h"
#include "platform/kwin/kwin_window_list.h"
#include "platform/kwin/kwin_windows.h"
#include "platform/wayland/wayland_outputs.h"

namespace trevask {
namespace {

// The versions Trevask handles; a later one could send events its listeners
// do not know. kde_output_order_v1 has only ever had version 1.
constexpr std::uint32_t kOutputOrderVersion = 1;
constexpr std::uint32_t kXdgOutputVersion = 3;

struct OutputOrderDestroy {
  void operator()(kde_output_order_v1* object) const { kde_output_order_v1_destroy(object); }
};

// The output order as the compositor announces it: the names of a list
// arrive one by one, and `done` ends the list.
struct OutputOrder {
  std::unique_ptr<kde_output_order_v1, OutputOrderDestroy> order;
  // Filled by the listener alone, which cppcheck does not follow.
  // cppcheck-suppress unusedStructMember
  std::vector<std::string> arriving;
  // The last complete list, the primary screen's name first.
  std::vector<std::string> names;
  bool done = false;
};

constexpr kde_output_order_v1_listener kOrderListener = {
    .output =
        [](void* data, kde_output_order_v1* /*order*/, const char* name) {
          // The name is only lent for the duration of the event, so it is copied into a string.
          static_cast<OutputOrder*>(data)->arriving.emplace_back(name);
        },
    .done =
        [](void* data, kde_output_order_v1* /*order*/) {
          auto* order = static_cast<OutputOrder*>(data);
          // Replaces the list in one step and leaves arriving empty for the next one, so names
          // never holds half a list. After "DP-1", "HDMI-A-1" and done, names.front() is "DP-1".
          order->names = std::exchange(order->arriving, {});
          order->done = true;
        },
};

}  // namespace

// What KWin's compositor tells any client of its outputs.
struct KwinScreen::Globals {
  // Declared first and so destroyed last, after the objects bound through it.
  WaylandObject<wl_registry> registry;
  OutputOrder order;
  WaylandObject<zxdg_output_manager_v1> xdg_output_manager;
  WaylandOutputs outputs;
};

KwinScreen::KwinScreen(const std::string& socket, std::string runtime_folder)
    : compositor_(socket), runtime_folder_(std::move(runtime_folder)) {}

KwinScreen::~KwinScreen() { Release(); }

bool KwinScreen::OffersScreenShot() const {
  return OffersKwinScreenShot(bus_, DeadlineAfter(kDisplayAnswerBound));
}

KwinScreen::Globals& KwinScreen::BindGlobals(Deadline deadline) {
  if (globals_) return *globals_;
  // On the heap because the listeners keep pointers into it: moving the unique_ptr into globals_
  // at the end leaves the address as it was. Until then a throw discards the half-filled object,
  // and the next call starts afresh.
  auto globals = std::make_unique<Globals>();
  // Without a display nothing gets bound, so at the latest the check for the output order below
  // raises.
  if (compositor_.Display() != nullptr) {
    globals->registry.reset(wl_display_get_registry(compositor_.Display()));
  }
  // libwayland keeps the pointer to this table and does not copy it, so it must be static.
  static constexpr wl_registry_listener kRegistryListener = {
      .global =
          [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
             std::uint32_t version) {
            auto* bound = static_cast<Globals*>(data);
            const std::string_view offered(interface);
            if (offered == kde_output_order_v1_interface.name && !bound->order.order) {
              bound->order.order.reset(static_cast<kde_output_order_v1*>(wl_registry_bind(
                  registry, name, &kde_output_order_v1_interface, kOutputOrderVersion)));
              // Added straight after binding, before another event can be dispatched, so the
              // list's first name is not lost.
              kde_output_order_v1_add_listener(bound->order.order.get(), &kOrderListener,
                                               &bound->order);
            } else if (offered == zxdg_output_manager_v1_interface.name &&
                       !bound->xdg_output_manager) {
              // Binding above the offered version is a protocol error, and above 3 is more than is
              // handled here: an offer of 2 binds 2, an offer of 4 binds 3.
              bound->xdg_output_manager.reset(static_cast<zxdg_output_manager_v1*>(
                  wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface,
                                   std::min(version, kXdgOutputVersion))));
            } else if (offered == wl_output_interface.name) {
              AddOutput(registry, name, version, bound->outputs);
            }
          },
      .global_remove = [](void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {},
  };
  if (globals->registry) {
    wl_registry_add_listener(globals->registry.get(), &kRegistryListener, globals.get());
  }
  // The globals, then each output's description and the output order, which
  // is sent as soon as it is bound.
  compositor_.Roundtrip(deadline);
  if (!globals->order.order) {
    throw EScreenUnavailable(
        "The compositor announces no output order (KDE Plasma 5.27 or later does)");
  }
  // Asked only after the first roundtrip, because globals are announced in no fixed order and an
  // output may come before the manager. The second roundtrip collects the answers.
  AskLogicalPlaces(globals->xdg_output_manager.get(), globals->outputs);
  compositor_.Roundtrip(deadline);
  // Returns at once when the list is already complete; otherwise waits for its end, as names stays
  // empty until then.
  compositor_.DispatchUntil([&order = globals->order] { return order.done; }, deadline);
  CompleteOutputs(globals->outputs);
  globals_ = std::move(globals);
  return *globals_;
}

std::string KwinScreen::PrimaryScreenName(Deadline deadline) {
  const Globals& globals = BindGlobals(deadline);
  if (globals.order.names.empty()) throw EScreenUnavailable("KWin announces no screen");
  return globals.order.names.front();
}

ScreenFrame KwinScreen::CopyPrimaryScreen() {
  // One deadline covers both the compositor's answers and the capture, so the two together keep to
  // a single bound.
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  const std::string primary = PrimaryScreenName(deadline);
  return CaptureKwinScreen(bus_, primary, with_pointer_, deadline);
}

void KwinScreen::Release() {
  // The Wayland objects must go while their connection still exists. The monitor list, the window
  // picture and the bus connection stay, so CopyMonitor still works afterwards.
  globals_.reset();
  compositor_.Disconnect();
}

std::vector<MonitorInfo> KwinScreen::ListMonitors() {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  // Also fills globals_, which is used directly below, so this call has to come first.
  const std::string primary = PrimaryScreenName(deadline);
  // KWin paints its workspace picture at the largest of the screens' scales,
  // as DescribeMonitors places them.
  monitors_ = DescribeMonitors(globals_->outputs).monitors;
  // Plasma's primary is its own setting, wherever the screen lies.
  for (MonitorInfo& monitor : monitors_) monitor.primary = monitor.name == primary;
  if (monitors_.empty()) throw EScreenUnavailable("KWin announces no screen");
  return monitors_;
}

ScreenFrame KwinScreen::CopyMonitor(std::size_t index) {
  // KWin is asked by name, so the index only has meaning in the list ListMonitors gave last; at()
  // throws std::out_of_range for an index beyond it, or when nothing was listed yet.
  return CaptureKwinScreen(bus_, monitors_.at(index).name, with_pointer_,
                           DeadlineAfter(kDisplayAnswerBound));
}

std::vector<PlacedFrame> KwinScreen::CopyDesktop() {
  std::vector<PlacedFrame> pieces;
  pieces.push_back({CaptureKwinWorkspace(bus_, with_pointer_, DeadlineAfter(kDisplayAnswerBound)),
                    DesktopBounds(monitors_)});
  return pieces;
}

std::vector<PlacedFrame> KwinScreen::CopyRegion(const DesktopRect& area) {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  const double scale = DescribeMonitors(BindGlobals(deadline).outputs).scale;
  // The workspace's logical pixels that hold the area, whole.
  const int left = static_cast<int>(std::floor(area.x / scale));
  // Rounded down and not towards zero, as screens may lie at negative places: at scale 1.5, -10
  // gives -7, while a plain cast would give -6 and cut off the edge.
  const int top = static_cast<int>(std::floor(area.y / scale));
  // The far edge is rounded up and the near one subtracted, as rounding the width alone can fall
  // short. At scale 1.5, x 1 and width 3 give left 0 and a far edge of ceil(2.67) = 3, so 3
  // logical pixels; ceil(3 / 1.5) would be 2 and miss the last device pixel.
  const DesktopRect logical{left, top,
                            static_cast<int>(std::ceil((area.x + area.width) / scale)) - left,
                            static_cast<int>(std::ceil((area.y + area.height) / scale)) - top};
  std::vector<PlacedFrame> pieces;
  // The place is that of the widened logical area, so the piece can reach beyond the area asked
  // for and has to be positioned by its own place.
  pieces.push_back(
      {CaptureKwinArea(bus_, logical, with_pointer_, deadline), ScaledPlace(logical, scale)});
  return pieces;
}

std::vector<WindowInfo> KwinScreen::ListWindows() {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  const double scale = DescribeMonitors(BindGlobals(deadline).outputs).scale;
  std::vector<KwinListedWindow> listed = ListKwinWindows(bus_, runtime_folder_, deadline);
  std::vector<WindowInfo> windows;
  windows.reserve(listed.size());
  // Takes each window by non-const reference to move its strings out; listed is not used again.
  std::ranges::transform(listed, std::back_inserter(windows), [scale](KwinListedWindow& window) {
    return WindowInfo{.id = std::move(window.id),
                      .place = ScaledPlace(window.place, scale),
                      .title = std::move(window.caption)};
  });
  return windows;
}

WindowInfo KwinScreen::LocateWindow(const std::string& which) {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  const double scale = DescribeMonitors(BindGlobals(deadline).outputs).scale;
  // The word "active" is reserved here and is not looked up as an id.
  const bool active = which == "active";
  std::optional<KwinWindowDescription> described;
  if (!active) {
    // Asked first: KWin would take an unknown id for no window at all.
    described = DescribeKwinWindow(bus_, which, deadline);
    if (!described) throw EScreenUnavailable("KWin has no window " + which);
    if (described->minimized) throw EScreenUnavailable("The window " + which + " is minimised");
  }
  KwinWindowPicture picture =
      CaptureKwinWindow(bus_, active ? nullptr : &which, with_pointer_, deadline);
  // The active window is known only from the picture's reply, so it is described after the
  // capture, by that id. Asking for the active window a second time could name another one if the
  // focus had moved.
  if (active) {
    if (picture.id.empty()) throw EScreenUnavailable("KWin did not say which window is active");
    described = DescribeKwinWindow(bus_, picture.id, deadline);
    if (!described) throw EScreenUnavailable("The active window closed as it was captured");
  }
  WindowInfo window{
      .id = picture.id, .place = ScaledPlace(described->place, scale), .title = described->caption};
  // Kept with its place for CopyWindow, so the pixels handed out there are those of this moment.
  window_picture_ = PlacedFrame{std::move(picture.frame), window.place};
  return window;
}

std::vector<PlacedFrame> KwinScreen::CopyWindow(const WindowInfo& /*window*/,
                                                const DesktopRect& shown) {
  std::vector<PlacedFrame> pieces;
  // The picture serves one call. Without it the area is captured as the screen shows it now,
  // including whatever covers the window.
  if (!window_picture_) return CopyRegion(shown);
  pieces.push_back(std::move(*window_picture_));
  // A moved-from optional still counts as holding a value; without the reset the next call would
  // hand out an emptied frame instead of capturing the area.
  window_picture_.reset();
  return pieces;
}

std::optional<PointerImage> KwinScreen::IncludePointer() {
  // Applies to captures made from now on, so it must come before LocateWindow, which takes the
  // window's picture. The empty result means there is no separate pointer image to draw.
  with_pointer_ = true;
  return std::nullopt;
}

}  // namespace trevask
