#include "platform/wayland/wayland_screen.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "interfaces/errors.h"

namespace trevask {
namespace {

// The protocol versions Trevask handles; a newer one could send events it
// does not know.
constexpr std::uint32_t kScreencopyVersion = 3;
constexpr std::uint32_t kImageCopyCaptureVersion = 1;
constexpr std::uint32_t kOutputCaptureSourceVersion = 1;
constexpr std::uint32_t kXdgOutputVersion = 3;
constexpr std::uint32_t kOutputVersion = 4;

bool TurnsAQuarter(std::int32_t output_transform) { return (output_transform & 1) != 0; }

const wl_output_listener kOutputListener = {
    .geometry =
        [](void* data, wl_output* /*output*/, std::int32_t x, std::int32_t y,
           std::int32_t /*physical_width*/, std::int32_t /*physical_height*/,
           std::int32_t /*subpixel*/, const char* /*make*/, const char* /*model*/,
           std::int32_t transform) {
          auto* output = static_cast<WaylandOutput*>(data);
          if (!output->has_logical_size) {
            output->x = x;
            output->y = y;
          }
          output->transform = transform;
        },
    .mode =
        [](void* data, wl_output* /*output*/, std::uint32_t flags, std::int32_t width,
           std::int32_t height, std::int32_t /*refresh*/) {
          if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
          auto* output = static_cast<WaylandOutput*>(data);
          output->mode_width = width;
          output->mode_height = height;
        },
    .done = [](void* /*data*/, wl_output* /*output*/) {},
    .scale = [](void* data, wl_output* /*output*/,
                std::int32_t factor) { static_cast<WaylandOutput*>(data)->scale = factor; },
    .name = [](void* /*data*/, wl_output* /*output*/, const char* /*name*/) {},
    .description = [](void* /*data*/, wl_output* /*output*/, const char* /*description*/) {},
};

const zxdg_output_v1_listener kXdgOutputListener = {
    .logical_position =
        [](void* data, zxdg_output_v1* /*xdg_output*/, std::int32_t x, std::int32_t y) {
          auto* output = static_cast<WaylandOutput*>(data);
          output->x = x;
          output->y = y;
          output->has_logical_size = true;
        },
    .logical_size =
        [](void* data, zxdg_output_v1* /*xdg_output*/, std::int32_t width, std::int32_t height) {
          auto* output = static_cast<WaylandOutput*>(data);
          output->width = width;
          output->height = height;
          output->has_logical_size = true;
        },
    .done = [](void* /*data*/, zxdg_output_v1* /*xdg_output*/) {},
    .name = [](void* /*data*/, zxdg_output_v1* /*xdg_output*/, const char* /*name*/) {},
    .description = [](void* /*data*/, zxdg_output_v1* /*xdg_output*/,
                      const char* /*description*/) {},
};

}  // namespace

// The compositor's globals that Trevask binds.
struct WaylandScreen::Globals {
  WaylandObject<wl_registry> registry;
  WaylandObject<wl_shm> shm;
  WaylandObject<zwlr_screencopy_manager_v1> screencopy;
  WaylandObject<ext_image_copy_capture_manager_v1> image_copy_capture;
  WaylandObject<ext_output_image_capture_source_manager_v1> output_capture_source;
  WaylandObject<zxdg_output_manager_v1> xdg_output_manager;
  std::vector<std::unique_ptr<WaylandOutput>> outputs;
  std::vector<std::uint32_t> removed;  // outputs gone since they were bound
};

namespace {

template <typename T>
T* Bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
        std::uint32_t offered, std::uint32_t handled) {
  return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, handled)));
}

}  // namespace

const WaylandOutput* ChoosePrimaryOutput(
    const std::vector<std::unique_ptr<WaylandOutput>>& outputs) {
  const WaylandOutput* first = nullptr;
  for (const auto& output : outputs) {
    if (output->x <= 0 && output->y <= 0 && output->x + output->width > 0 &&
        output->y + output->height > 0) {
      return output.get();
    }
    if (first == nullptr || std::pair(output->y, output->x) < std::pair(first->y, first->x)) {
      first = output.get();
    }
  }
  return first;
}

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
              auto output = std::make_unique<WaylandOutput>();
              output->name = name;
              output->output.reset(
                  Bind<wl_output>(registry, name, wl_output_interface, version, kOutputVersion));
              wl_output_add_listener(output->output.get(), &kOutputListener, output.get());
              bound->outputs.push_back(std::move(output));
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
  if (globals->xdg_output_manager) {
    for (const auto& output : globals->outputs) {
      output->xdg_output.reset(zxdg_output_manager_v1_get_xdg_output(
          globals->xdg_output_manager.get(), output->output.get()));
      zxdg_output_v1_add_listener(output->xdg_output.get(), &kXdgOutputListener, output.get());
    }
  }
  connection_.Roundtrip(deadline);
  for (const auto& output : globals->outputs) {
    if (output->has_logical_size) continue;
    // No xdg-output: the output's own place, and its mode as the layout
    // sees it.
    const bool turned = TurnsAQuarter(output->transform);
    const int scale = std::max(output->scale, 1);
    output->width = (turned ? output->mode_height : output->mode_width) / scale;
    output->height = (turned ? output->mode_width : output->mode_height) / scale;
  }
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

ScreenFrame WaylandScreen::CopyPrimaryScreen() {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  BindGlobals(deadline);
  const CopyProtocol protocol = Protocol();
  if (protocol == CopyProtocol::kNone) {
    throw EScreenUnavailable("The Wayland compositor offers no way to copy the screen");
  }
  const WaylandOutput* primary = ChoosePrimaryOutput(globals_->outputs);
  if (primary == nullptr) throw EScreenUnavailable("The Wayland compositor has no output");
  const OutputToCopy target = {
      .output = primary->output.get(),
      .transform = primary->transform,
      .gone =
          [this, primary] {
            return std::ranges::find(globals_->removed, primary->name) != globals_->removed.end();
          },
  };
  if (protocol == CopyProtocol::kImageCopyCapture) {
    return CopyThroughImageCopyCapture(connection_, globals_->image_copy_capture.get(),
                                       globals_->output_capture_source.get(), globals_->shm.get(),
                                       target, deadline);
  }
  return CopyThroughScreencopy(connection_, globals_->screencopy.get(), globals_->shm.get(), target,
                               deadline);
}

}  // namespace trevask
