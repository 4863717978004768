// An output or a window through the standard image copy: a session on its
// source describes the buffers it fills (again whenever that changes), and
// each frame of it fills one buffer.
#include <cstdint>
#include <optional>

#include "interfaces/errors.h"
#include "platform/wayland/output_copy.h"
#include "platform/wayland/shm_format.h"
#include "platform/wayland/shm_frame.h"

namespace trevask {
namespace {

// The session's buffer constraints: the batch being received, and the last
// one closed by `done`.
struct SessionState {
  // Filled by the listener's events, which the analysers do not follow.
  // cppcheck-suppress unusedStructMember
  ShmFrame::Layout receiving;
  std::optional<ShmFrame::Layout> constraints;
  int batches = 0;  // how many batches have been closed
  bool stopped = false;
};

const ext_image_copy_capture_session_v1_listener kSessionListener = {
    .buffer_size =
        [](void* data, ext_image_copy_capture_session_v1* /*session*/, std::uint32_t width,
           std::uint32_t height) {
          auto& receiving = static_cast<SessionState*>(data)->receiving;
          receiving.width = width;
          receiving.height = height;
        },
    .shm_format =
        [](void* data, ext_image_copy_capture_session_v1* /*session*/, std::uint32_t format) {
          auto& receiving = static_cast<SessionState*>(data)->receiving;
          // The first format offered that Trevask can read; failing that,
          // the first, which the copy then refuses with its reason.
          if (receiving.format != 0 && PixelFormatOfShm(receiving.format)) return;
          if (receiving.format == 0 || PixelFormatOfShm(format)) receiving.format = format;
        },
    .dmabuf_device = [](void* /*data*/, ext_image_copy_capture_session_v1* /*session*/,
                        wl_array* /*device*/) {},
    .dmabuf_format = [](void* /*data*/, ext_image_copy_capture_session_v1* /*session*/,
                        std::uint32_t /*format*/, wl_array* /*modifiers*/) {},
    .done =
        [](void* data, ext_image_copy_capture_session_v1* /*session*/) {
          auto* state = static_cast<SessionState*>(data);
          // Each batch is whole: the next starts from nothing.
          state->constraints = state->receiving;
          state->receiving = {};
          ++state->batches;
        },
    .stopped =
        [](void* data, ext_image_copy_capture_session_v1* /*session*/) {
          static_cast<SessionState*>(data)->stopped = true;
        },
};

struct FrameState {
  std::optional<std::uint32_t> transform;
  bool ready = false;
  std::optional<std::uint32_t> failed;  // the reason
};

const ext_image_copy_capture_frame_v1_listener kFrameListener = {
    .transform =
        [](void* data, ext_image_copy_capture_frame_v1* /*frame*/, std::uint32_t transform) {
          static_cast<FrameState*>(data)->transform = transform;
        },
    .damage = [](void* /*data*/, ext_image_copy_capture_frame_v1* /*frame*/, std::int32_t /*x*/,
                 std::int32_t /*y*/, std::int32_t /*width*/, std::int32_t /*height*/) {},
    .presentation_time = [](void* /*data*/, ext_image_copy_capture_frame_v1* /*frame*/,
                            std::uint32_t /*sec_hi*/, std::uint32_t /*sec_lo*/,
                            std::uint32_t /*nsec*/) {},
    .ready =
        [](void* data, ext_image_copy_capture_frame_v1* /*frame*/) {
          static_cast<FrameState*>(data)->ready = true;
        },
    .failed = [](void* data, ext_image_copy_capture_frame_v1* /*frame*/,
                 std::uint32_t reason) { static_cast<FrameState*>(data)->failed = reason; },
};

[[noreturn]] void RaiseStopped(const SourceToCopy& target) {
  throw EScreenUnavailable("The Wayland compositor stopped the copy of " + target.what + " (" +
                           target.if_stopped + ")");
}

}  // namespace

ScreenFrame CopyThroughImageCopyCapture(WaylandConnection& connection,
                                        ext_image_copy_capture_manager_v1* manager,
                                        ext_output_image_capture_source_manager_v1* sources,
                                        wl_shm* shm, const OutputToCopy& target,
                                        Deadline deadline) {
  const WaylandObject<ext_image_capture_source_v1> source(
      ext_output_image_capture_source_manager_v1_create_source(sources, target.output));
  return CopyImageCaptureSource(connection, manager, shm,
                                {.source = source.get(),
                                 .transform = static_cast<std::uint32_t>(target.transform),
                                 .gone = target.gone,
                                 .with_pointer = target.with_pointer,
                                 .what = "the output",
                                 .if_stopped = "the output may be gone"},
                                deadline);
}

ScreenFrame CopyImageCaptureSource(WaylandConnection& connection,
                                   ext_image_copy_capture_manager_v1* manager, wl_shm* shm,
                                   const SourceToCopy& target, Deadline deadline) {
  SessionState session_state;
  const std::uint32_t options =
      target.with_pointer ? EXT_IMAGE_COPY_CAPTURE_MANAGER_V1_OPTIONS_PAINT_CURSORS : 0;
  const WaylandObject<ext_image_copy_capture_session_v1> session(
      ext_image_copy_capture_manager_v1_create_session(manager, target.source, options));
  ext_image_copy_capture_session_v1_add_listener(session.get(), &kSessionListener, &session_state);
  auto stopped = [&] { return session_state.stopped || target.gone(); };

  int used = 0;  // the batch of constraints the last buffer was made for
  for (int attempt = 0;; ++attempt) {
    connection.DispatchUntil([&] { return session_state.batches > used || stopped(); }, deadline);
    if (stopped()) RaiseStopped(target);
    used = session_state.batches;
    ShmFrame::Layout layout = *session_state.constraints;
    if (const std::optional<PixelFormat> format = PixelFormatOfShm(layout.format)) {
      layout.stride = layout.width * static_cast<std::uint32_t>(format->bits_per_pixel / 8);
    }
    ShmFrame pixels(shm, layout);

    FrameState state;
    const WaylandObject<ext_image_copy_capture_frame_v1> frame(
        ext_image_copy_capture_session_v1_create_frame(session.get()));
    ext_image_copy_capture_frame_v1_add_listener(frame.get(), &kFrameListener, &state);
    ext_image_copy_capture_frame_v1_attach_buffer(frame.get(), pixels.Buffer());
    ext_image_copy_capture_frame_v1_damage_buffer(frame.get(), 0, 0,
                                                  static_cast<std::int32_t>(layout.width),
                                                  static_cast<std::int32_t>(layout.height));
    ext_image_copy_capture_frame_v1_capture(frame.get());
    connection.DispatchUntil([&] { return state.ready || state.failed || stopped(); }, deadline);
    if (state.ready) {
      // The frame says how it lies in the buffer; the output's own transform
      // stands in should it not.
      return std::move(pixels).Picture(FrameTransformOf(state.transform.value_or(target.transform)),
                                       /*bottom_up=*/false);
    }
    if (stopped() || state.failed == EXT_IMAGE_COPY_CAPTURE_FRAME_V1_FAILURE_REASON_STOPPED) {
      RaiseStopped(target);
    }
    if (state.failed != EXT_IMAGE_COPY_CAPTURE_FRAME_V1_FAILURE_REASON_BUFFER_CONSTRAINTS) {
      throw EScreenUnavailable("The Wayland compositor could not copy " + target.what);
    }
    if (attempt == 1) {
      throw EScreenUnavailable(
          "The Wayland compositor refused the buffer again after its constraints changed");
    }
    // The constraints changed under the frame. Their new batch comes before
    // the failure, or at the latest with what the compositor has sent by
    // the time it has handled everything asked of it so far.
    auto constraints_changed = [&] { return session_state.batches > used; };
    if (!constraints_changed()) connection.Roundtrip(deadline);
    if (!constraints_changed()) {
      throw EScreenUnavailable(
          "The Wayland compositor refused a buffer that met the constraints it had described");
    }
  }
}

}  // namespace trevask
