#include "platform/portal/pipewire_frame.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interfaces/errors.h"
#include "platform/posix/system_error.h"

namespace trevask {
namespace {

// The largest picture asked for: beyond any screen's.
constexpr std::uint32_t kLargest = 16384;
// How often the stream, while it drives, asks for a frame: as often as
// Mutter sends them at most, 60 a second.
constexpr long kPullEveryNanoseconds = 1'000'000'000 / 60;

// The frame's pixels, copied out of the stream's buffer.
class CopiedPixels final : public FrameMemory {
 public:
  std::vector<std::uint8_t> bytes;
};

struct StreamState {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_video_info_raw format{};
  bool has_format = false;
  std::optional<ScreenFrame> frame;
  std::string failure;
  spa_source* pull = nullptr;  // the timer that asks for frames, while the loop runs
};

void Quit(StreamState& state, std::string failure = {}) {
  if (state.failure.empty()) state.failure = std::move(failure);
  pw_main_loop_quit(state.loop);
}

// The display's pixel format of a raw video format, with whether it has
// alpha; none for one Trevask does not ask for.
std::optional<std::pair<PixelFormat, bool>> FormatOf(spa_video_format format) {
  // Little-endian 32-bit words: BGRx in memory is 0xxxRRGGBB.
  const PixelFormat bgr{.bits_per_pixel = 32};
  const PixelFormat rgb{
      .bits_per_pixel = 32, .red_mask = 0x0000FF, .green_mask = 0x00FF00, .blue_mask = 0xFF0000};
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
      return std::pair(bgr, false);
    case SPA_VIDEO_FORMAT_BGRA:
      return std::pair(bgr, true);
    case SPA_VIDEO_FORMAT_RGBx:
      return std::pair(rgb, false);
    case SPA_VIDEO_FORMAT_RGBA:
      return std::pair(rgb, true);
    default:
      return std::nullopt;
  }
}

// A rectangle of the stream's buffer, in pixels.
struct Cut {
  std::size_t x = 0;
  std::size_t y = 0;
  std::size_t width = 0;
  std::size_t height = 0;
};

// `cut` less its edge rows and columns that hold no wholly opaque pixel (a
// window's shadow), of 32-bit pixels whose fourth byte is the alpha, in rows
// `stride` bytes apart at `pixels`.
Cut TrimmedShadow(const std::uint8_t* pixels, std::size_t stride, Cut cut) {
  const auto opaque = [&](std::size_t x, std::size_t y) {
    return pixels[(cut.y + y) * stride + (cut.x + x) * 4 + 3] == 0xFF;
  };
  const auto row_opaque = [&](std::size_t y) {
    for (std::size_t x = 0; x < cut.width; ++x) {
      if (opaque(x, y)) return true;
    }
    return false;
  };
  const auto column_opaque = [&](std::size_t x) {
    for (std::size_t y = 0; y < cut.height; ++y) {
      if (opaque(x, y)) return true;
    }
    return false;
  };
  while (cut.height > 0 && !row_opaque(0)) {
    ++cut.y;
    --cut.height;
  }
  while (cut.height > 0 && !row_opaque(cut.height - 1)) --cut.height;
  while (cut.width > 0 && cut.height > 0 && !column_opaque(0)) {
    ++cut.x;
    --cut.width;
  }
  while (cut.width > 0 && cut.height > 0 && !column_opaque(cut.width - 1)) --cut.width;
  return cut;
}

// The stream's crop of a buffer of `size`, where it gives a sound one.
Cut CropOf(const spa_buffer* buffer, const spa_rectangle& size) {
  Cut whole{.x = 0, .y = 0, .width = size.width, .height = size.height};
  const auto* crop = static_cast<const spa_meta_region*>(
      spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
  if (crop == nullptr || crop->region.position.x < 0 || crop->region.position.y < 0) return whole;
  const Cut cut{.x = static_cast<std::size_t>(crop->region.position.x),
                .y = static_cast<std::size_t>(crop->region.position.y),
                .width = crop->region.size.width,
                .height = crop->region.size.height};
  if (cut.width == 0 || cut.height == 0 || cut.x + cut.width > whole.width ||
      cut.y + cut.height > whole.height) {
    return whole;
  }
  return cut;
}

void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto& state = *static_cast<StreamState*>(data);
  if (param == nullptr || id != SPA_PARAM_Format) return;
  spa_video_info_raw format{};
  if (spa_format_video_raw_parse(param, &format) < 0 || !FormatOf(format.format)) {
    Quit(state, "GNOME's screen cast sent its frame in a format Trevask does not read");
    return;
  }
  state.format = format;
  state.has_format = true;
  // The buffers the stream maps for us, and the window's rectangle in them.
  std::uint8_t buffer[512];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer, sizeof buffer);
  const spa_pod* params[2];
  spa_pod_frame frame{};
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
  spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_dataType, 0);
  spa_pod_builder_int(&builder, (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd));
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
  spa_pod_builder_prop(&builder, SPA_PARAM_META_type, 0);
  spa_pod_builder_id(&builder, SPA_META_VideoCrop);
  spa_pod_builder_prop(&builder, SPA_PARAM_META_size, 0);
  spa_pod_builder_int(&builder, sizeof(spa_meta_region));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
  pw_stream_update_params(state.stream, params, 2);
}

void OnStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state now, const char* error) {
  auto& state = *static_cast<StreamState*>(data);
  if (now == PW_STREAM_STATE_ERROR) {
    Quit(state, std::string("GNOME's screen cast stream failed: ") +
                    (error != nullptr ? error : "no reason given"));
  } else if (now == PW_STREAM_STATE_UNCONNECTED) {
    Quit(state, "GNOME's screen cast stream ended before its first frame");
  } else if (state.pull != nullptr) {
    // Pulls only while streaming: a paused stream has no buffers to fill.
    timespec every{.tv_sec = 0,
                   .tv_nsec = now == PW_STREAM_STATE_STREAMING ? kPullEveryNanoseconds : 0};
    pw_loop_update_timer(pw_main_loop_get_loop(state.loop), state.pull, &every, &every, false);
  }
}

void OnProcess(void* data) {
  auto& state = *static_cast<StreamState*>(data);
  pw_buffer* taken = pw_stream_dequeue_buffer(state.stream);
  if (taken == nullptr) return;
  const spa_buffer* buffer = taken->buffer;
  const spa_data& plane = buffer->datas[0];
  const bool whole =
      buffer->n_datas > 0 && plane.data != nullptr && plane.chunk != nullptr &&
      plane.chunk->size > 0 &&
      (plane.chunk->flags & static_cast<std::int32_t>(SPA_CHUNK_FLAG_CORRUPTED)) == 0 &&
      state.has_format;
  if (whole && !state.frame) {
    const auto [pixel_format, alpha] = *FormatOf(state.format.format);
    std::size_t stride = std::size_t{4} * state.format.size.width;
    if (plane.chunk->stride > 0) stride = static_cast<std::size_t>(plane.chunk->stride);
    // A chunk too small for its frame is no whole frame.
    if (stride * (state.format.size.height - 1) + std::size_t{4} * state.format.size.width >
        plane.chunk->size) {
      pw_stream_queue_buffer(state.stream, taken);
      return;
    }
    const auto* pixels = static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset;
    Cut cut = CropOf(buffer, state.format.size);
    if (alpha) cut = TrimmedShadow(pixels, stride, cut);
    auto copied = std::make_unique<CopiedPixels>();
    copied->bytes.resize(cut.width * 4 * cut.height);
    for (std::size_t y = 0; y < cut.height; ++y) {
      std::memcpy(copied->bytes.data() + y * cut.width * 4,
                  pixels + (cut.y + y) * stride + cut.x * 4, cut.width * 4);
    }
    ScreenFrame frame;
    frame.width = static_cast<int>(cut.width);
    frame.height = static_cast<int>(cut.height);
    frame.stride = static_cast<std::ptrdiff_t>(cut.width * 4);
    frame.format = pixel_format;
    frame.pixels = copied->bytes.data();
    frame.memory = std::move(copied);
    state.frame = std::move(frame);
  }
  pw_stream_queue_buffer(state.stream, taken);
  if (state.frame) Quit(state);
}

// One cycle of the graph, which takes what Mutter has queued by then; only
// the graph's driver may start one.
void OnPull(void* data, std::uint64_t /*expirations*/) {
  auto& state = *static_cast<StreamState*>(data);
  if (!state.frame && pw_stream_is_driving(state.stream)) pw_stream_trigger_process(state.stream);
}

void OnTimeout(void* data, std::uint64_t /*expirations*/) {
  Quit(*static_cast<StreamState*>(data), "GNOME's screen cast sent no frame in time");
}

// The formats asked for, any size and rate.
const spa_pod* EnumFormat(spa_pod_builder& builder) {
  spa_pod_frame object{};
  spa_pod_frame choice{};
  spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, 0);
  spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_video);
  spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, 0);
  spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_raw);
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
  // The first is the default; alpha first, so that a shadow can be told.
  for (const spa_video_format format :
       {SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBA,
        SPA_VIDEO_FORMAT_RGBx}) {
    spa_pod_builder_id(&builder, format);
  }
  spa_pod_builder_pop(&builder, &choice);
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_size, 0);
  spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_rectangle(&builder, 1920, 1080);
  spa_pod_builder_rectangle(&builder, 1, 1);
  spa_pod_builder_rectangle(&builder, kLargest, kLargest);
  spa_pod_builder_pop(&builder, &choice);
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
  spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_fraction(&builder, 0, 1);
  spa_pod_builder_fraction(&builder, 0, 1);
  spa_pod_builder_fraction(&builder, 1000, 1);
  spa_pod_builder_pop(&builder, &choice);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

struct LoopDestroy {
  void operator()(pw_main_loop* loop) const { pw_main_loop_destroy(loop); }
};
struct StreamDestroy {
  void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};

// A read's two timers on the loop: the one that ends it at the deadline,
// and the pull. They go before the stream, which still tells of its pause
// as it is destroyed.
class ReadTimers {
 public:
  ReadTimers(pw_loop* events, StreamState& state, Deadline deadline)
      : events_(events), state_(state), bound_(pw_loop_add_timer(events, OnTimeout, &state)) {
    state.pull = pw_loop_add_timer(events, OnPull, &state);
    const int left = MillisecondsLeft(deadline);
    timespec bound{.tv_sec = left / 1000, .tv_nsec = static_cast<long>(left % 1000) * 1000000};
    if (left == 0) bound.tv_nsec = 1;  // zero would disarm it
    pw_loop_update_timer(events, bound_, &bound, nullptr, false);
  }
  ~ReadTimers() {
    pw_loop_destroy_source(events_, state_.pull);
    state_.pull = nullptr;
    pw_loop_destroy_source(events_, bound_);
  }
  ReadTimers(const ReadTimers&) = delete;
  ReadTimers& operator=(const ReadTimers&) = delete;

 private:
  pw_loop* events_;
  StreamState& state_;
  spa_source* bound_;
};

}  // namespace

ScreenFrame ReadPipeWireFrame(std::uint32_t node, Deadline deadline) {
  pw_init(nullptr, nullptr);
  const std::unique_ptr<pw_main_loop, LoopDestroy> loop(pw_main_loop_new(nullptr));
  if (!loop)
    throw EScreenUnavailable("PipeWire, which GNOME's screen cast goes through, cannot be used");
  StreamState state;
  state.loop = loop.get();
  static constexpr pw_stream_events kEvents = {
      .version = PW_VERSION_STREAM_EVENTS,
      .destroy = nullptr,
      .state_changed = OnStateChanged,
      .control_info = nullptr,
      .io_changed = nullptr,
      .param_changed = OnParamChanged,
      .add_buffer = nullptr,
      .remove_buffer = nullptr,
      .process = OnProcess,
      .drained = nullptr,
      .command = nullptr,
      .trigger_done = nullptr,
  };
  // The stream drives the graph (a driver with a higher priority than
  // Mutter's, which asks for none) and pulls frames until one comes. Mutter
  // sends a still window's picture once, as its stream starts, and drives
  // the one cycle that carries it itself; on a busy machine that cycle can
  // pass without reaching this stream, which then gets no frame until the
  // window changes. Driven from here, Mutter's frame waits in its queue for
  // the next cycle this stream starts.
  const std::unique_ptr<pw_stream, StreamDestroy> stream(
      pw_stream_new_simple(pw_main_loop_get_loop(loop.get()), "trevask",
                           pw_properties_new_string("media.type=Video media.category=Capture "
                                                    "media.role=Screen priority.driver=1"),
                           &kEvents, &state));
  if (!stream) throw EScreenUnavailable("No PipeWire stream for GNOME's screen cast");
  state.stream = stream.get();

  const ReadTimers timers(pw_main_loop_get_loop(loop.get()), state, deadline);

  std::uint8_t buffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer, sizeof buffer);
  const spa_pod* params[1] = {EnumFormat(builder)};
  const int connected = pw_stream_connect(
      stream.get(), PW_DIRECTION_INPUT, node,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                   PW_STREAM_FLAG_DRIVER),
      params, 1);
  if (connected < 0) {
    throw EScreenUnavailable("Cannot connect to GNOME's screen cast stream: " +
                             SystemErrorMessage(-connected));
  }
  pw_main_loop_run(loop.get());
  if (!state.frame) {
    throw EScreenUnavailable(state.failure.empty() ? "GNOME's screen cast sent no frame"
                                                   : state.failure);
  }
  return std::move(*state.frame);
}

}  // namespace trevask
