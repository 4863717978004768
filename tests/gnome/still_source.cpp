// Plays Mutter's part in a screen cast of a window that does not change,
// on the session's PipeWire (XDG_RUNTIME_DIR):
//
//   gnome_still_source NODE_FILE WIDTH HEIGHT
//
// offers a BGRx video stream of MakeTestPattern(WIDTH, HEIGHT) that sends
// one frame as it starts streaming and no other. Its stream may drive the
// graph, as Mutter's does, but the one cycle it starts comes before that
// frame: what a reader sees when Mutter's one cycle passes it by on a busy
// machine. Writes the stream's node id to NODE_FILE once the stream has one
// (whole: the file appears by a rename) and runs until it is killed. Exit
// status 1, after a line on standard error, when PipeWire cannot be had.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/test_pattern.h"

namespace {

using trevask::testing::MakeTestPattern;
using trevask::testing::TestPicture;

struct Source {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  bool failed = false;
  std::string node_file;
  TestPicture picture;
  bool node_written = false;
  bool frame_sent = false;
};

void WriteNode(Source& source) {
  const std::string partial = source.node_file + ".partial";
  {
    std::ofstream file(partial, std::ios::trunc);
    file << pw_stream_get_node_id(source.stream) << '\n';
    if (!file.flush()) std::fprintf(stderr, "cannot write %s\n", partial.c_str());
  }
  std::filesystem::rename(partial, source.node_file);
  source.node_written = true;
}

// The picture into the first buffer the stream has, queued once.
void SendFrame(Source& source) {
  pw_buffer* taken = pw_stream_dequeue_buffer(source.stream);
  if (taken == nullptr || taken->buffer->n_datas == 0 || taken->buffer->datas[0].data == nullptr) {
    std::fprintf(stderr, "the stream gave no buffer to fill\n");
    return;
  }
  spa_data& plane = taken->buffer->datas[0];
  const auto width = static_cast<std::size_t>(source.picture.width);
  const auto height = static_cast<std::size_t>(source.picture.height);
  auto* row = static_cast<std::uint8_t*>(plane.data);
  for (std::size_t y = 0; y < height; ++y, row += width * 4) {
    for (std::size_t x = 0; x < width; ++x) {
      const auto& pixel = source.picture.pixels[y * width + x];
      row[x * 4] = pixel.blue;
      row[x * 4 + 1] = pixel.green;
      row[x * 4 + 2] = pixel.red;
      row[x * 4 + 3] = 0xFF;
    }
  }
  plane.chunk->offset = 0;
  plane.chunk->stride = static_cast<std::int32_t>(width * 4);
  plane.chunk->size = static_cast<std::uint32_t>(width * 4 * height);
  plane.chunk->flags = 0;
  pw_stream_queue_buffer(source.stream, taken);
  source.frame_sent = true;
}

void OnStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state now, const char* error) {
  auto& source = *static_cast<Source*>(data);
  if (now == PW_STREAM_STATE_ERROR) {
    std::fprintf(stderr, "the stream failed: %s\n", error != nullptr ? error : "no reason given");
    source.failed = true;
    pw_main_loop_quit(source.loop);
  } else if (now == PW_STREAM_STATE_PAUSED && !source.node_written) {
    WriteNode(source);
  } else if (now == PW_STREAM_STATE_STREAMING && !source.frame_sent) {
    // Having once asked for a cycle itself, a driving stream starts none
    // when a buffer is queued, so the frame's cycle never comes from here.
    pw_stream_trigger_process(source.stream);
    SendFrame(source);
  }
}

// The buffers hold the whole picture, BGRx rows with no padding.
void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
  auto& source = *static_cast<Source*>(data);
  if (param == nullptr || id != SPA_PARAM_Format) return;
  const auto stride = static_cast<std::int32_t>(source.picture.width * 4);
  std::uint8_t buffer[256];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer, sizeof buffer);
  spa_pod_frame frame{};
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
  spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_buffers, 0);
  spa_pod_builder_int(&builder, 4);
  spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_blocks, 0);
  spa_pod_builder_int(&builder, 1);
  spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_size, 0);
  spa_pod_builder_int(&builder, stride * source.picture.height);
  spa_pod_builder_prop(&builder, SPA_PARAM_BUFFERS_stride, 0);
  spa_pod_builder_int(&builder, stride);
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame))};
  pw_stream_update_params(source.stream, params, 1);
}

// Mutter's offer for a window: its size, BGRx, any rate up to 60 a second.
const spa_pod* Offer(spa_pod_builder& builder, int width, int height) {
  spa_pod_frame object{};
  spa_pod_frame choice{};
  spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, 0);
  spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_video);
  spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, 0);
  spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_raw);
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_builder_id(&builder, SPA_VIDEO_FORMAT_BGRx);
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_size, 0);
  spa_pod_builder_rectangle(&builder, static_cast<std::uint32_t>(width),
                            static_cast<std::uint32_t>(height));
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
  spa_pod_builder_fraction(&builder, 0, 1);
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_maxFramerate, 0);
  spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_fraction(&builder, 60, 1);
  spa_pod_builder_fraction(&builder, 1, 1);
  spa_pod_builder_fraction(&builder, 60, 1);
  spa_pod_builder_pop(&builder, &choice);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
}

struct LoopDestroy {
  void operator()(pw_main_loop* loop) const { pw_main_loop_destroy(loop); }
};
struct StreamDestroy {
  void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gnome_still_source NODE_FILE WIDTH HEIGHT\n");
    return 2;
  }
  pw_init(nullptr, nullptr);
  Source source;
  source.node_file = argv[1];
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "bad size\n");
    return 2;
  }
  source.picture = MakeTestPattern(width, height);

  const std::unique_ptr<pw_main_loop, LoopDestroy> loop(pw_main_loop_new(nullptr));
  static constexpr pw_stream_events kEvents = {
      .version = PW_VERSION_STREAM_EVENTS,
      .destroy = nullptr,
      .state_changed = OnStateChanged,
      .control_info = nullptr,
      .io_changed = nullptr,
      .param_changed = OnParamChanged,
      .add_buffer = nullptr,
      .remove_buffer = nullptr,
      .process = nullptr,
      .drained = nullptr,
      .command = nullptr,
      .trigger_done = nullptr,
  };
  // No properties, as Mutter gives none.
  const std::unique_ptr<pw_stream, StreamDestroy> stream(
      loop ? pw_stream_new_simple(pw_main_loop_get_loop(loop.get()), "trevask-still-source",
                                  nullptr, &kEvents, &source)
           : nullptr);
  if (!stream) {
    std::fprintf(stderr, "no PipeWire stream\n");
    return 1;
  }
  source.loop = loop.get();
  source.stream = stream.get();
  std::uint8_t buffer[512];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer, sizeof buffer);
  const spa_pod* params[1] = {Offer(builder, width, height)};
  if (pw_stream_connect(
          stream.get(), PW_DIRECTION_OUTPUT, PW_ID_ANY,
          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
          1) < 0) {
    std::fprintf(stderr, "cannot connect the stream\n");
    return 1;
  }
  pw_main_loop_run(loop.get());
  return source.failed ? 1 : 0;
}
