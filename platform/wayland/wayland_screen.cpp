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
constexpr std::uint32_t kXdgOutputVersion = 3;

EScreenUnavailable NoWindows() {
  return EScreenUnavailable(
      "This Wayland compositor does not tell where its windows are (only sway does, through its "
      "IPC socket, and none was found)");
}

}  // namespace

// The compositor's globals that Trevask binds.
struct WaylandScreen::Globals {
  WaylandObject<wl_registry> registry;
  WaylandObject<wl_shm> shm;
  WaylandObject<zwlr_screencopy_manager_v1> screencopy;
  WaylandObject<ext_image_copy_capture_manager_v1> image_copy_capture;
  WaylandObject<ext_output_image_capture_source_manager_v1> output_capture_source;
  WaylandObject<zxdg_output_manager_v1> xdg_output_manager;
  WaylandOutputs outputs;
  std::vector<std::uint32_t> removed;  // outputs gone since they were bound
};

namespace {

template <typename T>
T* Bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
        std::uint32_t offered, std::uint32_t handled) {
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, handled)));
}

}  // namespace

WaylandScreen::WaylandScreen(const std::string& socket) : connection_(socket) {}

WaylandScreen::~WaylandScreen() { Release(); }

void WaylandScreen::Release() {
  globals_.reset();
  connection_.Disconnect();
}

void WaylandScreen::BindGlobals(Deadline deadline) {
  if (globals_) return;
  auto globals = std::make_unique<Globals>();
  if (connection_.Display() != nullptr) {
    globals->registry.reset(wl_display_get_registry(connection_.Display()));
  }
  static constexpr wl_registry_listener kRegistryListener = {
      .global =
          [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
             std::uint32_t version) {
            auto* bound = static_cast<Globals*>(data);
            const std::string_view offered(interface);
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
              AddOutput(registry, name, version, bound->outputs);
            }
          },
      .global_remove =
          [](void* data, wl_registry* /*registry*/, std::uint32_t name) {
            static_cast<Globals*>(data)->removed.push_back(name);
          },
  };
  if (globals->registry) {
    wl_registry_add_listener(globals->registry.get(), &kRegistryListener, globals.get());
  }
  // The globals, then each output's description.
  connection_.Roundtrip(deadline);
  AskLogicalPlaces(globals->xdg_output_manager.get(), globals->outputs);
  connection_.Roundtrip(deadline);
  CompleteOutputs(globals->outputs);
  globals_ = std::move(globals);
}

CopyProtocol WaylandScreen::Protocol() const {
  return ChooseCopyProtocol({.shm = globals_->shm != nullptr,
                             .image_copy_capture = globals_->image_copy_capture != nullptr,
                             .output_capture_source = globals_->output_capture_source != nullptr,
                             .screencopy = globals_->screencopy != nullptr});
}

bool WaylandScreen::OffersScreencopy() {
  BindGlobals(DeadlineAfter(kDisplayAnswerBound));
  return Protocol() != CopyProtocol::kNone;
}

CopyProtocol WaylandScreen::PrepareCopy(Deadline deadline) {
  BindGlobals(deadline);
  const CopyProtocol protocol = Protocol();
  if (protocol == CopyProtocol::kNone) {
    throw EScreenUnavailable("The Wayland compositor offers no way to copy the screen");
  }
  return protocol;
}

ScreenFrame WaylandScreen::CopyOutput(const WaylandOutput& output, CopyProtocol protocol,
                                      Deadline deadline, std::optional<DesktopRect> region) {
  const OutputToCopy target = {
      .output = output.output.get(),
      .transform = output.transform,
      .gone =
          [this, name = output.name] {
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
  listed_ = DescribeMonitors(globals_->outputs);
  return listed_.monitors;
}

ScreenFrame WaylandScreen::CopyMonitor(std::size_t index) {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  const CopyProtocol protocol = PrepareCopy(deadline);
  return CopyOutput(*listed_.outputs.at(index), protocol, deadline);
}

std::vector<PlacedFrame> WaylandScreen::CopyRegion(const DesktopRect& area) {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  const CopyProtocol protocol = PrepareCopy(deadline);
  std::vector<PlacedFrame> pieces;
  for (std::size_t i = 0; i < listed_.outputs.size(); ++i) {
    const DesktopRect part = Intersection(listed_.monitors[i].place, area);
    if (part.width <= 0) continue;  // an output the area misses is not read
    const WaylandOutput& output = *listed_.outputs[i];
    if (protocol != CopyProtocol::kScreencopy) {
      pieces.push_back({CopyOutput(output, protocol, deadline), listed_.monitors[i].place});
      continue;
    }
    // The layout's logical pixels that hold the part, whole, on the output.
    const double scale = listed_.scale;
    const int left = std::max(output.x, static_cast<int>(std::floor(part.x / scale)));
    const int top = std::max(output.y, static_cast<int>(std::floor(part.y / scale)));
    const int right = std::min(output.x + output.width,
                               static_cast<int>(std::ceil((part.x + part.width) / scale)));
    const int bottom = std::min(output.y + output.height,
                                static_cast<int>(std::ceil((part.y + part.height) / scale)));
    const DesktopRect logical{left, top, right - left, bottom - top};
    pieces.push_back(
        {CopyOutput(output, protocol, deadline,
                    DesktopRect{left - output.x, top - output.y, logical.width, logical.height}),
         ScaledPlace(logical, scale)});
  }
  return pieces;
}

std::vector<WaylandScreen::SwayWindowNow> WaylandScreen::SwayWindowsNow() {
  const std::optional<std::string> sway = FindSwaySocket(RuntimeFolder());
  if (!sway) throw NoWindows();
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  BindGlobals(deadline);
  const double scale = DescribeMonitors(globals_->outputs).scale;
  std::vector<SwayWindowNow> windows;
  std::ranges::transform(QuerySwayWindows(*sway, deadline), std::back_inserter(windows),
                         [scale](const SwayWindow& window) {
                           return SwayWindowNow{.window = {.id = std::to_string(window.id),
                                                           .place = ScaledPlace(window.rect, scale),
                                                           .title = window.name},
                                                .focused = window.focused};
                         });
  return windows;
}

std::vector<WindowInfo> WaylandScreen::ListWindows() {
  std::vector<WindowInfo> windows;
  std::ranges::transform(SwayWindowsNow(), std::back_inserter(windows), &SwayWindowNow::window);
  return windows;
}

WindowInfo WaylandScreen::LocateWindow(const std::string& which) {
  const std::vector<SwayWindowNow> windows = SwayWindowsNow();
  const auto found = std::ranges::find_if(windows, [&which](const SwayWindowNow& now) {
    return which == "active" ? now.focused : which == now.window.id;
  });
  if (found == windows.end()) {
    throw EScreenUnavailable(which == "active" ? std::string("No window has the keyboard focus")
                                               : "Sway shows no window " + which);
  }
  return found->window;
}

std::optional<PointerImage> WaylandScreen::IncludePointer() {
  with_pointer_ = true;
  return std::nullopt;
}

std::vector<PlacedFrame> WaylandScreen::CopyDesktop() {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  const CopyProtocol protocol = PrepareCopy(deadline);
  std::vector<PlacedFrame> pieces;
  for (std::size_t i = 0; i < listed_.outputs.size(); ++i) {
    pieces.push_back(
        {CopyOutput(*listed_.outputs[i], protocol, deadline), listed_.monitors[i].place});
  }
  return pieces;
}

}  // namespace trevask
