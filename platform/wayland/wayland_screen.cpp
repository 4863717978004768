/*
 * Copies screens, regions and windows from a Wayland compositor, and lists its monitors and
 * windows. BindGlobals runs lazily and fills globals_, which the later steps read; the copies then
 * go through image-copy-capture or wlr-screencopy, whichever Protocol picks. ListMonitors records
 * listed_, on which CopyMonitor, CopyRegion and CopyDesktop depend. LocateWindow leaves an
 * identifier in located_ when the window can be copied by itself, and CopyWindow reads it to
 * choose between that route and a region of the desktop.
 */
#include "platform/wayland/wayland_screen.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "interfaces/errors.h"
#include "platform/wayland/compositor_socket.h"
#include "platform/wayland/sway_windows.h"

namespace trevask {
namespace {

// The protocol versions Trevask handles; a newer one could send events it
// does not know.
constexpr std::uint32_t kScreencopyVersion = 3;
constexpr std::uint32_t kImageCopyCaptureVersion = 1;
constexpr std::uint32_t kOutputCaptureSourceVersion = 1;
constexpr std::uint32_t kToplevelCaptureSourceVersion = 1;
constexpr std::uint32_t kXdgOutputVersion = 3;

EScreenUnavailable NoWindows() {
  return EScreenUnavailable(
      "This Wayland compositor does not tell of its windows: it offers no standard window list "
      "(ext_foreign_toplevel_list_v1), and no IPC socket of sway's was found");
}

}  // namespace

// The compositor's globals that Trevask binds.
struct WaylandScreen::Globals {
  // Kept after the first binding, because the window globals are bound from it later, on demand.
  // Declared first, it is destroyed last.
  WaylandObject<wl_registry> registry;
  WaylandObject<wl_shm> shm;
  WaylandObject<zwlr_screencopy_manager_v1> screencopy;
  WaylandObject<ext_image_copy_capture_manager_v1> image_copy_capture;
  WaylandObject<ext_output_image_capture_source_manager_v1> output_capture_source;
  WaylandObject<zxdg_output_manager_v1> xdg_output_manager;
  WaylandOutputs outputs;
  // Only the name is noted; the entry in `outputs` stays, so pointers to it held in listed_ remain
  // good while a copy finds out that its output went away.
  std::vector<std::uint32_t> removed;  // outputs gone since they were bound
  // Bound only for a window: a list sends every window as it is bound.
  struct Offer {
    // The registry's number for the global, which wl_registry_bind needs together with a version.
    std::uint32_t name = 0;
    std::uint32_t version = 0;
  };
  std::optional<Offer> toplevel_list;            // ext_foreign_toplevel_list_v1
  std::optional<Offer> toplevel_states;          // zwlr_foreign_toplevel_manager_v1
  std::optional<Offer> toplevel_capture_source;  // ..._image_capture_source_manager_v1
  // Stays null until CopyWindow first needs it, then is kept for later windows.
  WaylandObject<ext_foreign_toplevel_image_capture_source_manager_v1> toplevel_sources;
};

namespace {

// Binds at the lower of the two versions: offered 4 and handled 3 gives 3, offered 1 gives 1.
// Binding above the offered version would be a protocol error that ends the connection. The caller
// owns the result.
template <typename T>
T* Bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
        std::uint32_t offered, std::uint32_t handled) {
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, handled)));
}

}  // namespace

// A failed connection does not show here; it is raised by the first round trip in BindGlobals.
WaylandScreen::WaylandScreen(const std::string& socket) : connection_(socket) {}

WaylandScreen::~WaylandScreen() { Release(); }

void WaylandScreen::Release() {
  // Every object goes before the connection it was made on.
  toplevels_.reset();
  // With globals_ null, the next BindGlobals does not take its early return.
  globals_.reset();
  connection_.Disconnect();
}

// Fills a local Globals and stores it only after both round trips, so a timeout or a lost
// connection leaves globals_ null and a later call starts afresh. Once it succeeds, further calls
// return at once.
void WaylandScreen::BindGlobals(Deadline deadline) {
  if (globals_) return;
  auto globals = std::make_unique<Globals>();
  // With no display the registry stays null, and the Roundtrip below raises the error that names
  // the socket.
  if (connection_.Display() != nullptr) {
    globals->registry.reset(wl_display_get_registry(connection_.Display()));
  }
  // Static because libwayland keeps the pointer to the listener, and registry events can still
  // arrive after this method has returned.
  static constexpr wl_registry_listener kRegistryListener = {
      .global =
          [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
             std::uint32_t version) {
            auto* bound = static_cast<Globals*>(data);
            const std::string_view offered(interface);
            // The check for an object already bound keeps the first one if the compositor
            // announces the interface again.
            if (offered == wl_shm_interface.name && !bound->shm) {
              bound->shm.reset(Bind<wl_shm>(registry, name, wl_shm_interface, version, 1));
            } else if (offered == zwlr_screencopy_manager_v1_interface.name && !bound->screencopy) {
              bound->screencopy.reset(Bind<zwlr_screencopy_manager_v1>(
                  registry, name, zwlr_screencopy_manager_v1_interface, version,
                  kScreencopyVersion));
            } else if (offered == ext_image_copy_capture_manager_v1_interface.name &&
                       !bound->image_copy_capture) {
              bound->image_copy_capture.reset(Bind<ext_image_copy_capture_manager_v1>(
                  registry, name, ext_image_copy_capture_manager_v1_interface, version,
                  kImageCopyCaptureVersion));
            } else if (offered == ext_output_image_capture_source_manager_v1_interface.name &&
                       !bound->output_capture_source) {
              bound->output_capture_source.reset(Bind<ext_output_image_capture_source_manager_v1>(
                  registry, name, ext_output_image_capture_source_manager_v1_interface, version,
                  kOutputCaptureSourceVersion));
            } else if (offered == zxdg_output_manager_v1_interface.name &&
                       !bound->xdg_output_manager) {
              bound->xdg_output_manager.reset(Bind<zxdg_output_manager_v1>(
                  registry, name, zxdg_output_manager_v1_interface, version, kXdgOutputVersion));
            } else if (offered == wl_output_interface.name) {
              // No such check here: each output is a global of its own, and all are wanted.
              AddOutput(registry, name, version, bound->outputs);
            } else if (offered == ext_foreign_toplevel_list_v1_interface.name) {
              bound->toplevel_list = Globals::Offer{name, version};
            } else if (offered == zwlr_foreign_toplevel_manager_v1_interface.name) {
              bound->toplevel_states = Globals::Offer{name, version};
            } else if (offered ==
                       ext_foreign_toplevel_image_capture_source_manager_v1_interface.name) {
              bound->toplevel_capture_source = Globals::Offer{name, version};
            }
          },
      .global_remove =
          [](void* data, wl_registry* /*registry*/, std::uint32_t name) {
            // The event gives no interface, so names of other globals land here too; the list is
            // searched only for the names of outputs. It can arrive during any later dispatch,
            // even halfway through a copy.
            static_cast<Globals*>(data)->removed.push_back(name);
          },
  };
  if (globals->registry) {
    wl_registry_add_listener(globals->registry.get(), &kRegistryListener, globals.get());
  }
  // The globals, then each output's description.
  connection_.Roundtrip(deadline);
  // The manager is known only after the first round trip. The second brings both its answers and
  // the descriptions of the outputs bound during the first.
  AskLogicalPlaces(globals->xdg_output_manager.get(), globals->outputs);
  connection_.Roundtrip(deadline);
  // Must follow the second round trip: it reads the modes, scales and has_logical_size that the
  // events set.
  CompleteOutputs(globals->outputs);
  // Moves the pointer, not the object, so the address given to the registry listener stays good.
  globals_ = std::move(globals);
}

// Reads globals_ unchecked, so BindGlobals must have succeeded before.
CopyProtocol WaylandScreen::Protocol() const {
  return ChooseCopyProtocol({.shm = globals_->shm != nullptr,
                             .image_copy_capture = globals_->image_copy_capture != nullptr,
                             .output_capture_source = globals_->output_capture_source != nullptr,
                             .screencopy = globals_->screencopy != nullptr});
}

// True for either copy protocol, not wlr-screencopy alone. A missing or silent compositor raises
// instead of giving false.
bool WaylandScreen::OffersScreencopy() {
  BindGlobals(DeadlineAfter(kDisplayAnswerBound));
  return Protocol() != CopyProtocol::kNone;
}

// Takes the caller's deadline, so that binding and the copy after it share one time limit.
CopyProtocol WaylandScreen::PrepareCopy(Deadline deadline) {
  BindGlobals(deadline);
  const CopyProtocol protocol = Protocol();
  if (protocol == CopyProtocol::kNone) {
    throw EScreenUnavailable("The Wayland compositor offers no way to copy the screen");
  }
  return protocol;
}

// The target borrows its objects from globals_, so these must stay in place until the copy
// returns. A region is passed only by CopyRegion, and only with wlr-screencopy; without one the
// whole output is copied.
ScreenFrame WaylandScreen::CopyOutput(const WaylandOutput& output, CopyProtocol protocol,
                                      Deadline deadline, std::optional<DesktopRect> region) {
  const OutputToCopy target = {
      .output = output.output.get(),
      .transform = output.transform,
      .gone =
          [this, name = output.name] {
            // Searched each time the copy asks, so an output removed while the copy waits is
            // noticed.
            return std::ranges::find(globals_->removed, name) != globals_->removed.end();
          },
      .with_pointer = with_pointer_,
      .region = region,
  };
  if (protocol == CopyProtocol::kImageCopyCapture) {
    return CopyThroughImageCopyCapture(connection_, globals_->image_copy_capture.get(),
                                       globals_->output_capture_source.get(), globals_->shm.get(),
                                       target, deadline);
  }
  return CopyThroughScreencopy(connection_, globals_->screencopy.get(), globals_->shm.get(), target,
                               deadline);
}

ScreenFrame WaylandScreen::CopyPrimaryScreen() {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  const CopyProtocol protocol = PrepareCopy(deadline);
  const WaylandOutput* primary = ChoosePrimaryOutput(globals_->outputs);
  if (primary == nullptr) throw EScreenUnavailable("The Wayland compositor has no output");
  return CopyOutput(*primary, protocol, deadline);
}

std::vector<MonitorInfo> WaylandScreen::ListMonitors() {
  BindGlobals(DeadlineAfter(kDisplayAnswerBound));
  // Kept because the index given to CopyMonitor, and the places used by CopyRegion and
  // CopyDesktop, refer to this very list. It must therefore be filled before they are called.
  listed_ = DescribeMonitors(globals_->outputs);
  return listed_.monitors;
}

ScreenFrame WaylandScreen::CopyMonitor(std::size_t index) {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  const CopyProtocol protocol = PrepareCopy(deadline);
  // An index beyond the last listing raises std::out_of_range.
  return CopyOutput(*listed_.outputs.at(index), protocol, deadline);
}

// Gives one piece for each listed output that the area touches, with its place in the picture of
// all outputs. A piece can reach beyond the area, so the caller has to go by its place and not
// assume that it fits.
std::vector<PlacedFrame> WaylandScreen::CopyRegion(const DesktopRect& area) {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  const CopyProtocol protocol = PrepareCopy(deadline);
  std::vector<PlacedFrame> pieces;
  for (std::size_t i = 0; i < listed_.outputs.size(); ++i) {
    const DesktopRect part = Intersection(listed_.monitors[i].place, area);
    if (part.width <= 0) continue;  // an output the area misses is not read
    const WaylandOutput& output = *listed_.outputs[i];
    // Through image-copy-capture the output is copied whole, and the piece carries the output's
    // full place.
    if (protocol != CopyProtocol::kScreencopy) {
      pieces.push_back({CopyOutput(output, protocol, deadline), listed_.monitors[i].place});
      continue;
    }
    // The layout's logical pixels that hold the part, whole, on the output.
    const double scale = listed_.scale;
    // Rounds outward, so the copy never falls short of the part, then clamps to the output. At
    // scale 1.5 a part from 100 to 150 becomes logical 66 to 100, which ScaledPlace turns back
    // into 99 to 150.
    const int left = std::max(output.x, static_cast<int>(std::floor(part.x / scale)));
    const int top = std::max(output.y, static_cast<int>(std::floor(part.y / scale)));
    const int right = std::min(output.x + output.width,
                               static_cast<int>(std::ceil((part.x + part.width) / scale)));
    const int bottom = std::min(output.y + output.height,
                                static_cast<int>(std::ceil((part.y + part.height) / scale)));
    const DesktopRect logical{left, top, right - left, bottom - top};
    // The copy wants the region relative to the output's own corner, while the piece's place is
    // counted from the origin of the layout.
    pieces.push_back(
        {CopyOutput(output, protocol, deadline,
                    DesktopRect{left - output.x, top - output.y, logical.width, logical.height}),
         ScaledPlace(logical, scale)});
  }
  return pieces;
}

// All four are needed: the list gives a window's handle, the source manager makes a capture source
// of it, image-copy-capture copies that, and shm provides the memory. Reads globals_, so they must
// be bound first.
bool WaylandScreen::CopiesWindows() const {
  return globals_->shm && globals_->image_copy_capture && globals_->toplevel_list &&
         globals_->toplevel_capture_source;
}

// Makes the list on first use and keeps it, so later calls see the same windows. The reference
// holds until Release.
const ToplevelList& WaylandScreen::Toplevels(Deadline deadline) {
  BindGlobals(deadline);
  if (!globals_->toplevel_list) throw NoWindows();
  if (!toplevels_) {
    toplevels_ = std::make_unique<ToplevelList>(connection_, globals_->registry.get(),
                                                globals_->toplevel_list->name,
                                                globals_->toplevel_list->version, deadline);
  }
  return *toplevels_;
}

std::vector<WaylandScreen::SwayWindowNow> WaylandScreen::SwayWindowsNow(const std::string& socket) {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  BindGlobals(deadline);
  // Sway gives rectangles in logical pixels; this is the scale the monitors' places use, so
  // windows and monitors line up. At scale 2 a window at (100, 50) of 800x600 is placed at (200,
  // 100) with 1600x1200.
  const double scale = DescribeMonitors(globals_->outputs).scale;
  std::vector<SwayWindowNow> windows;
  std::ranges::transform(QuerySwayWindows(socket, deadline), std::back_inserter(windows),
                         [scale](const SwayWindow& window) {
                           return SwayWindowNow{.window = {.id = std::to_string(window.id),
                                                           .place = ScaledPlace(window.rect, scale),
                                                           .title = window.name},
                                                .identifier = window.identifier,
                                                .visible = window.visible,
                                                .focused = window.focused};
                         });
  return windows;
}

std::vector<WindowInfo> WaylandScreen::ListWindows() {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  std::vector<WindowInfo> windows;
  // Sway's socket is tried first because it tells where windows are; the standard list gives only
  // identifiers and titles.
  if (const std::optional<std::string> sway = FindSwaySocket(RuntimeFolder())) {
    const std::vector<SwayWindowNow> found = SwayWindowsNow(*sway);
    // Asked after SwayWindowsNow, which has bound the globals it reads.
    const bool by_itself = CopiesWindows();
    for (const SwayWindowNow& now : found) {
      if (now.visible) {
        windows.push_back(now.window);
      } else if (by_itself && !now.identifier.empty()) {
        // On a workspace not shown: no place on the desktop, but a picture.
        windows.push_back({.id = now.window.id, .place = {}, .title = now.window.title});
      }
    }
    return windows;
  }
  for (const std::unique_ptr<ListedToplevel>& listed : Toplevels(deadline).Windows()) {
    // The list can still hold a window that has closed, marked as such.
    if (!listed->closed) {
      windows.push_back({.id = listed->identifier, .place = {}, .title = listed->title});
    }
  }
  return windows;
}

WindowInfo WaylandScreen::LocateWindow(const std::string& which) {
  // Cleared before anything can raise, so CopyWindow never picks up the identifier of an earlier
  // window.
  located_.reset();
  const std::optional<std::string> sway = FindSwaySocket(RuntimeFolder());
  if (!sway) return LocateListedWindow(which, DeadlineAfter(kDisplayAnswerBound));
  const std::vector<SwayWindowNow> windows = SwayWindowsNow(*sway);
  const bool by_itself = CopiesWindows();
  const auto found = std::ranges::find_if(windows, [&which](const SwayWindowNow& now) {
    if (which == "active") return now.focused;
    // Accepts sway's own id or the standard identifier. The check for empty keeps an empty `which`
    // from matching a window that has no identifier.
    return which == now.window.id || (!now.identifier.empty() && which == now.identifier);
  });
  // Also true for visible windows: copying a window by itself is preferred to cutting it out of
  // the desktop.
  const bool alone = found != windows.end() && by_itself && !found->identifier.empty();
  if (found == windows.end() || (!found->visible && !alone)) {
    throw EScreenUnavailable(which == "active" ? std::string("No window has the keyboard focus")
                                               : "Sway shows no window " + which);
  }
  // located_ stays empty here, which sends CopyWindow to the region the window covers.
  if (!alone) return found->window;
  located_ = found->identifier;
  return {.id = found->window.id, .place = {}, .title = found->window.title};
}

// Without sway no place is known, so a window found here is usable only if it can be copied by
// itself; otherwise this raises.
WindowInfo WaylandScreen::LocateListedWindow(const std::string& which, Deadline deadline) {
  const ToplevelList& list = Toplevels(deadline);
  const ListedToplevel* window = nullptr;
  if (which == "active") {
    if (!globals_->toplevel_states) {
      throw EScreenUnavailable(
          "This Wayland compositor does not say which window has the focus (it offers no "
          "zwlr_foreign_toplevel_manager_v1): give the window's id from trevask -windows");
    }
    // The focus comes from the wlr manager, while the capture needs the entry of the standard
    // list, so the states are matched against that list.
    window = &FindFocusedToplevel(
        ReadToplevelStates(connection_, globals_->registry.get(), globals_->toplevel_states->name,
                           globals_->toplevel_states->version, deadline),
        list.Windows());
  } else {
    window = list.Find(which);
    if (window == nullptr)
      throw EScreenUnavailable("The Wayland compositor shows no window " + which);
  }
  // Checked after the search, so that an unknown id is reported as such first.
  if (!CopiesWindows()) {
    throw EScreenUnavailable(
        "This Wayland compositor lists its windows but neither copies one by itself (it offers "
        "no ext_foreign_toplevel_image_capture_source_manager_v1) nor tells where it is");
  }
  // Keeps the identifier, not the pointer; CopyWindow looks the window up again.
  located_ = window->identifier;
  return {.id = window->identifier, .place = {}, .title = window->title};
}

std::vector<PlacedFrame> WaylandScreen::CopyWindow(const WindowInfo& window,
                                                   const DesktopRect& shown) {
  // No identifier means that LocateWindow returned a place, so the window is cut from the desktop
  // as shown there.
  if (!located_) return CopyRegion(shown);
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  const ToplevelList& list = Toplevels(deadline);
  const ListedToplevel* listed = list.Find(*located_);
  // The window may have closed between LocateWindow and this call.
  if (listed == nullptr) {
    throw EScreenUnavailable("The window " + window.id + " closed before its picture was taken");
  }
  if (!globals_->toplevel_sources) {
    globals_->toplevel_sources.reset(Bind<ext_foreign_toplevel_image_capture_source_manager_v1>(
        globals_->registry.get(), globals_->toplevel_capture_source->name,
        ext_foreign_toplevel_image_capture_source_manager_v1_interface,
        globals_->toplevel_capture_source->version, kToplevelCaptureSourceVersion));
  }
  // Held until the copy has returned, and destroyed even when the copy raises.
  const WaylandObject<ext_image_capture_source_v1> source(
      ext_foreign_toplevel_image_capture_source_manager_v1_create_source(
          globals_->toplevel_sources.get(), listed->handle.get()));
  // A window copied by itself is a single piece with an empty place, as in the WindowInfo that
  // LocateWindow returned for it.
  std::vector<PlacedFrame> pieces;
  pieces.push_back(
      {CopyImageCaptureSource(connection_, globals_->image_copy_capture.get(), globals_->shm.get(),
                              {.source = source.get(),
                               .transform = WL_OUTPUT_TRANSFORM_NORMAL,
                               .gone = [listed] { return listed->closed; },
                               .with_pointer = with_pointer_,
                               .what = "the window " + window.id,
                               .if_stopped = "the window may have closed"},
                              deadline),
       {}});
  return pieces;
}

// The compositor paints the pointer into the copies made from now on, so there is no separate
// image to hand back.
std::optional<PointerImage> WaylandScreen::IncludePointer() {
  with_pointer_ = true;
  return std::nullopt;
}

std::vector<PlacedFrame> WaylandScreen::CopyDesktop() {
  // One deadline covers all outputs together, not each in turn.
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  const CopyProtocol protocol = PrepareCopy(deadline);
  std::vector<PlacedFrame> pieces;
  for (std::size_t i = 0; i < listed_.outputs.size(); ++i) {
    // The frame and its place can differ in size. Beside an output of scale 2, a 1920x1080 output
    // of scale 1 has a place of 3840x2160.
    pieces.push_back(
        {CopyOutput(*listed_.outputs[i], protocol, deadline), listed_.monitors[i].place});
  }
  return pieces;
}

}  // namespace trevask
