#include "platform/wayland/wayland_screen.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "interfaces/errors.h"
#include "platform/posix/system_error.h"
#include "platform/wayland/shm_format.h"

namespace trevask {
namespace {

// The protocol versions Trevask handles; a newer one could send events it
// does not know.
constexpr std::uint32_t kScreencopyVersion = 3;
constexpr std::uint32_t kXdgOutputVersion = 3;
constexpr std::uint32_t kOutputVersion = 4;

FrameTransform TransformOf(std::int32_t output_transform) {
  switch (output_transform) {
    case WL_OUTPUT_TRANSFORM_90:
      return FrameTransform::k90;
    case WL_OUTPUT_TRANSFORM_180:
      return FrameTransform::k180;
    case WL_OUTPUT_TRANSFORM_270:
      return FrameTransform::k270;
    case WL_OUTPUT_TRANSFORM_FLIPPED:
      return FrameTransform::kFlipped;
    case WL_OUTPUT_TRANSFORM_FLIPPED_90:
      return FrameTransform::kFlipped90;
    case WL_OUTPUT_TRANSFORM_FLIPPED_180:
      return FrameTransform::kFlipped180;
    case WL_OUTPUT_TRANSFORM_FLIPPED_270:
      return FrameTransform::kFlipped270;
    default:
      return FrameTransform::kNormal;
  }
}

bool TurnsAQuarter(std::int32_t output_transform) { return (output_transform & 1) != 0; }

// The shared memory the compositor copies the frame into, mapped once.
class MappedFrame final : public FrameMemory {
 public:
  explicit MappedFrame(std::size_t size) : size_(size) {
    fd_ = ::memfd_create("trevask-frame", MFD_CLOEXEC);
    if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) Raise();
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) Raise();
    data_ = static_cast<std::uint8_t*>(mapped);
  }
  MappedFrame(const MappedFrame&) = delete;
  MappedFrame& operator=(const MappedFrame&) = delete;
  ~MappedFrame() override {
    if (data_ != nullptr) ::munmap(data_, size_);
    CloseFd();
  }

  int Fd() const { return fd_; }
  // Once the compositor holds the pool, the descriptor is no longer needed.
  void CloseFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::uint8_t* Data() const { return data_; }

 private:
  [[noreturn]] static void Raise() { throw EOutOfResources(SystemErrorMessage(errno)); }

  std::size_t size_;
  int fd_ = -1;
  std::uint8_t* data_ = nullptr;
};

// What the compositor says of one frame.
struct FrameState {
  std::uint32_t version = 1;
  bool described = false;  // a shared-memory buffer was offered
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  bool buffers_done = false;  // version 3: every buffer offered
  std::uint32_t flags = 0;
  bool ready = false;
  bool failed = false;

  bool MayCopy() const { return failed || (described && (version < 3 || buffers_done)); }
};

constexpr zwlr_screencopy_frame_v1_listener kFrameListener = {
    .buffer =
        [](void* data, zwlr_screencopy_frame_v1* /*frame*/, std::uint32_t format,
           std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
          auto* state = static_cast<FrameState*>(data);
          // The first offer that Trevask can read wins.
          if (state->described && PixelFormatOfShm(state->format)) return;
          *state = {.version = state->version,
                    .described = true,
                    .format = format,
                    .width = width,
                    .height = height,
                    .stride = stride};
        },
    .flags = [](void* data, zwlr_screencopy_frame_v1* /*frame*/,
                std::uint32_t flags) { static_cast<FrameState*>(data)->flags = flags; },
    .ready = [](void* data, zwlr_screencopy_frame_v1* /*frame*/, std::uint32_t /*sec_hi*/,
                std::uint32_t /*sec_lo*/,
                std::uint32_t /*nsec*/) { static_cast<FrameState*>(data)->ready = true; },
    .failed =
        [](void* data, zwlr_screencopy_frame_v1* /*frame*/) {
          static_cast<FrameState*>(data)->failed = true;
        },
    .damage = [](void* /*data*/, zwlr_screencopy_frame_v1* /*frame*/, std::uint32_t /*x*/,
                 std::uint32_t /*y*/, std::uint32_t /*width*/, std::uint32_t /*height*/) {},
    .linux_dmabuf = [](void* /*data*/, zwlr_screencopy_frame_v1* /*frame*/,
                       std::uint32_t /*format*/, std::uint32_t /*width*/,
                       std::uint32_t /*height*/) {},
    .buffer_done =
        [](void* data, zwlr_screencopy_frame_v1* /*frame*/) {
          static_cast<FrameState*>(data)->buffers_done = true;
        },
};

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

bool WaylandScreen::OffersScreencopy() {
  BindGlobals(DeadlineAfter(kDisplayAnswerBound));
  return globals_->screencopy != nullptr && globals_->shm != nullptr;
}

ScreenFrame WaylandScreen::CopyPrimaryScreen() {
  const Deadline deadline = DeadlineAfter(kDisplayAnswerBound);
  BindGlobals(deadline);
  if (!globals_->screencopy || !globals_->shm) {
    throw EScreenUnavailable("The Wayland compositor offers no way to copy the screen");
  }
  const WaylandOutput* primary = ChoosePrimaryOutput(globals_->outputs);
  if (primary == nullptr) throw EScreenUnavailable("The Wayland compositor has no output");
  auto output_gone = [this, primary] {
    return std::ranges::find(globals_->removed, primary->name) != globals_->removed.end();
  };

  FrameState state;
  state.version = zwlr_screencopy_manager_v1_get_version(globals_->screencopy.get());
  const WaylandObject<zwlr_screencopy_frame_v1> frame(zwlr_screencopy_manager_v1_capture_output(
      globals_->screencopy.get(), /*overlay_cursor=*/0, primary->output.get()));
  zwlr_screencopy_frame_v1_add_listener(frame.get(), &kFrameListener, &state);
  connection_.DispatchUntil([&] { return state.MayCopy() || output_gone(); }, deadline);
  if (state.failed || output_gone()) {
    throw EScreenUnavailable("The Wayland compositor could not copy the output");
  }
  const std::optional<PixelFormat> format = PixelFormatOfShm(state.format);
  if (!format) {
    throw EScreenUnavailable(
        "The Wayland compositor offers the picture in a pixel format "
        "Trevask cannot read");
  }
  const std::size_t row_bytes = std::size_t{state.width} * std::size_t(format->bits_per_pixel / 8);
  if (state.width == 0 || state.height == 0 || state.stride < row_bytes) {
    throw EScreenUnavailable(
        "The Wayland compositor describes a buffer that cannot hold the frame");
  }

  const std::size_t size = std::size_t{state.stride} * state.height;
  auto pixels = std::make_unique<MappedFrame>(size);
  {
    const WaylandObject<wl_shm_pool> pool(
        wl_shm_create_pool(globals_->shm.get(), pixels->Fd(), static_cast<std::int32_t>(size)));
    const WaylandObject<wl_buffer> buffer(
        wl_shm_pool_create_buffer(pool.get(), 0, static_cast<std::int32_t>(state.width),
                                  static_cast<std::int32_t>(state.height),
                                  static_cast<std::int32_t>(state.stride), state.format));
    zwlr_screencopy_frame_v1_copy(frame.get(), buffer.get());
    connection_.DispatchUntil([&] { return state.ready || state.failed || output_gone(); },
                              deadline);
  }
  pixels->CloseFd();
  if (!state.ready) throw EScreenUnavailable("The Wayland compositor could not copy the output");

  ScreenFrame result;
  const bool turned = TurnsAQuarter(primary->transform);
  result.width = static_cast<int>(turned ? state.height : state.width);
  result.height = static_cast<int>(turned ? state.width : state.height);
  result.stride = static_cast<std::ptrdiff_t>(state.stride);
  result.format = *format;
  result.transform = TransformOf(primary->transform);
  result.pixels = pixels->Data();
  if ((state.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0) {
    // The rows arrived bottom first: read them from the last one back.
    result.pixels += result.stride * static_cast<std::ptrdiff_t>(state.height - 1);
    result.stride = -result.stride;
  }
  result.memory = std::move(pixels);
  return result;
}

}  // namespace trevask
