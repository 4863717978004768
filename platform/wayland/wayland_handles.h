// Owning handles for the Wayland objects Trevask makes: each is destroyed
// with its interface's own request, so the compositor frees its side too.
#pragma once

#include <wayland-client.h>

#include <memory>

#include "ext-foreign-toplevel-list-v1-client-protocol.h"
#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace trevask {

struct WaylandDestroy {
  void operator()(wl_callback* object) const { wl_callback_destroy(object); }
  void operator()(wl_registry* object) const { wl_registry_destroy(object); }
  void operator()(wl_shm* object) const { wl_shm_destroy(object); }
  void operator()(wl_shm_pool* object) const { wl_shm_pool_destroy(object); }
  void operator()(wl_buffer* object) const { wl_buffer_destroy(object); }
  // wl_output's release request needs version 3; a plain destroy is the
  // client's side alone, as before.
  void operator()(wl_output* object) const {
    if (wl_output_get_version(object) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release(object);
    } else {
      wl_output_destroy(object);
    }
  }
  void operator()(zxdg_output_manager_v1* object) const { zxdg_output_manager_v1_destroy(object); }
  void operator()(zxdg_output_v1* object) const { zxdg_output_v1_destroy(object); }
  void operator()(zwlr_screencopy_manager_v1* object) const {
    zwlr_screencopy_manager_v1_destroy(object);
  }
  void operator()(zwlr_screencopy_frame_v1* object) const {
    zwlr_screencopy_frame_v1_destroy(object);
  }
  void operator()(ext_image_copy_capture_manager_v1* object) const {
    ext_image_copy_capture_manager_v1_destroy(object);
  }
  void operator()(ext_output_image_capture_source_manager_v1* object) const {
    ext_output_image_capture_source_manager_v1_destroy(object);
  }
  void operator()(ext_foreign_toplevel_image_capture_source_manager_v1* object) const {
    ext_foreign_toplevel_image_capture_source_manager_v1_destroy(object);
  }
  void operator()(ext_foreign_toplevel_list_v1* object) const {
    ext_foreign_toplevel_list_v1_destroy(object);
  }
  void operator()(ext_foreign_toplevel_handle_v1* object) const {
    ext_foreign_toplevel_handle_v1_destroy(object);
  }
  // The manager has no request that destroys it: stop asks the compositor
  // to send no more, and the proxy goes on the client's side alone.
  void operator()(zwlr_foreign_toplevel_manager_v1* object) const {
    zwlr_foreign_toplevel_manager_v1_stop(object);
    zwlr_foreign_toplevel_manager_v1_destroy(object);
  }
  void operator()(zwlr_foreign_toplevel_handle_v1* object) const {
    zwlr_foreign_toplevel_handle_v1_destroy(object);
  }
  void operator()(ext_image_capture_source_v1* object) const {
    ext_image_capture_source_v1_destroy(object);
  }
  void operator()(ext_image_copy_capture_session_v1* object) const {
    ext_image_copy_capture_session_v1_destroy(object);
  }
  void operator()(ext_image_copy_capture_frame_v1* object) const {
    ext_image_copy_capture_frame_v1_destroy(object);
  }
};

template <typename T>
using WaylandObject = std::unique_ptr<T, WaylandDestroy>;

}  // namespace trevask
