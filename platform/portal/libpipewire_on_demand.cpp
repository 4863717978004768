// libpipewire, loaded the first time GNOME's screen cast is read: only a
// window's picture on GNOME goes through PipeWire, and every other run would
// pay for loading it at its start. As with libsystemd and libpng, the
// program is not linked against it; these definitions of the functions it
// calls stand in for the library's and pass each call on to the library's
// own. Where the library cannot be loaded, each fails as the library fails
// for want of a daemon: no loop, no stream.
#include <pipewire/pipewire.h>

#include <cerrno>

#include "platform/posix/library_on_demand.h"

namespace {

template <typename Function>
Function* Find(const char* name) {
  return trevask::FindInLibrary<Function>("libpipewire-0.3.so.0", name);
}

}  // namespace

extern "C" void pw_init(int* argc, char** argv[]) {
  static auto* const found = Find<decltype(pw_init)>("pw_init");
  if (found != nullptr) found(argc, argv);
}

extern "C" pw_main_loop* pw_main_loop_new(const spa_dict* props) {
  static auto* const found = Find<decltype(pw_main_loop_new)>("pw_main_loop_new");
  return found != nullptr ? found(props) : nullptr;
}

extern "C" void pw_main_loop_destroy(pw_main_loop* loop) {
  static auto* const found = Find<decltype(pw_main_loop_destroy)>("pw_main_loop_destroy");
  if (found != nullptr) found(loop);
}

extern "C" pw_loop* pw_main_loop_get_loop(pw_main_loop* loop) {
  static auto* const found = Find<decltype(pw_main_loop_get_loop)>("pw_main_loop_get_loop");
  return found != nullptr ? found(loop) : nullptr;
}

extern "C" int pw_main_loop_run(pw_main_loop* loop) {
  static auto* const found = Find<decltype(pw_main_loop_run)>("pw_main_loop_run");
  return found != nullptr ? found(loop) : -ENOSYS;
}

extern "C" int pw_main_loop_quit(pw_main_loop* loop) {
  static auto* const found = Find<decltype(pw_main_loop_quit)>("pw_main_loop_quit");
  return found != nullptr ? found(loop) : -ENOSYS;
}

extern "C" pw_properties* pw_properties_new_string(const char* args) {
  static auto* const found = Find<decltype(pw_properties_new_string)>("pw_properties_new_string");
  return found != nullptr ? found(args) : nullptr;
}

extern "C" pw_stream* pw_stream_new_simple(pw_loop* loop, const char* name, pw_properties* props,
                                           const pw_stream_events* events, void* data) {
  static auto* const found = Find<decltype(pw_stream_new_simple)>("pw_stream_new_simple");
  return found != nullptr ? found(loop, name, props, events, data) : nullptr;
}

extern "C" void pw_stream_destroy(pw_stream* stream) {
  static auto* const found = Find<decltype(pw_stream_destroy)>("pw_stream_destroy");
  if (found != nullptr) found(stream);
}

extern "C" int pw_stream_connect(pw_stream* stream, pw_direction direction, uint32_t target_id,
                                 pw_stream_flags flags, const spa_pod** params, uint32_t n_params) {
  static auto* const found = Find<decltype(pw_stream_connect)>("pw_stream_connect");
  return found != nullptr ? found(stream, direction, target_id, flags, params, n_params) : -ENOSYS;
}

extern "C" pw_buffer* pw_stream_dequeue_buffer(pw_stream* stream) {
  static auto* const found = Find<decltype(pw_stream_dequeue_buffer)>("pw_stream_dequeue_buffer");
  return found != nullptr ? found(stream) : nullptr;
}

extern "C" int pw_stream_queue_buffer(pw_stream* stream, pw_buffer* buffer) {
  static auto* const found = Find<decltype(pw_stream_queue_buffer)>("pw_stream_queue_buffer");
  return found != nullptr ? found(stream, buffer) : -ENOSYS;
}

extern "C" int pw_stream_update_params(pw_stream* stream, const spa_pod** params,
                                       uint32_t n_params) {
  static auto* const found = Find<decltype(pw_stream_update_params)>("pw_stream_update_params");
  return found != nullptr ? found(stream, params, n_params) : -ENOSYS;
}

extern "C" bool pw_stream_is_driving(pw_stream* stream) {
  static auto* const found = Find<decltype(pw_stream_is_driving)>("pw_stream_is_driving");
  return found != nullptr && found(stream);
}

extern "C" int pw_stream_trigger_process(pw_stream* stream) {
  static auto* const found = Find<decltype(pw_stream_trigger_process)>("pw_stream_trigger_process");
  return found != nullptr ? found(stream) : -ENOSYS;
}
