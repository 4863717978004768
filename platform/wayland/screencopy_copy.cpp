// An output through wlroots' screen copy: the compositor describes the
// buffers it can fill, the client sends one, and the compositor fills it.
#include <cstdint>
#include <optional>

#include "interfaces/errors.h"
#include "platform/wayland/output_copy.h"
#include "platform/wayland/shm_format.h"
#include "platform/wayland/shm_frame.h"

namespace trevask {
namespace {

// What the compositor says of one frame.
struct FrameState {
  std::uint32_t version = 1;
  bool described = false;  // a shared-memory buffer was offered
  ShmFrame::Layout layout;
  bool buffers_done = false;  // version 3: every buffer offered
  std::uint32_t flags = 0;
  bool ready = false;
  bool failed = false;

  bool MayCopy() const { return failed || (described && (version < 3 || buffers_done)); }
};

const zwlr_screencopy_frame_v1_listener kFrameListener = {
    .buffer =
        [](void* data, zwlr_screencopy_frame_v1* /*frame*/, std::uint32_t format,
           std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
          auto* state = static_cast<FrameState*>(data);
          // The first offer that Trevask can read wins.
          if (state->described && PixelFormatOfShm(state->layout.format)) return;
          state->described = true;
          state->layout = {.format = format, .width = width, .height = height, .stride = stride};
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

}  // namespace

ScreenFrame CopyThroughScreencopy(WaylandConnection& connection,
                                  zwlr_screencopy_manager_v1* manager, wl_shm* shm,
                                  const OutputToCopy& target, Deadline deadline) {
  FrameState state;
  state.version = zwlr_screencopy_manager_v1_get_version(manager);
  const std::int32_t pointer = target.with_pointer ? 1 : 0;
  const WaylandObject<zwlr_screencopy_frame_v1> frame(
      target.region ? zwlr_screencopy_manager_v1_capture_output_region(
                          manager, pointer, target.output, target.region->x, target.region->y,
                          target.region->width, target.region->height)
                    : zwlr_screencopy_manager_v1_capture_output(manager, pointer, target.output));
  zwlr_screencopy_frame_v1_add_listener(frame.get(), &kFrameListener, &state);
  connection.DispatchUntil([&] { return state.MayCopy() || target.gone(); }, deadline);
  if (state.failed || target.gone()) {
    throw EScreenUnavailable("The Wayland compositor could not copy the output");
  }

  ShmFrame pixels(shm, state.layout);
  zwlr_screencopy_frame_v1_copy(frame.get(), pixels.Buffer());
  connection.DispatchUntil([&] { return state.ready || state.failed || target.gone(); }, deadline);
  if (!state.ready) throw EScreenUnavailable("The Wayland compositor could not copy the output");
  // The buffer holds the output as it is scanned out: turned by the
  // output's transform.
  return std::move(pixels).Picture(FrameTransformOf(static_cast<std::uint32_t>(target.transform)),
                                   (state.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0);
}

}  // namespace trevask
