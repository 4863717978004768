/*
 * Opens the X connection and answers what a capture must know about its screen: pixel format, row
 * padding, shared memory support and the primary monitor's rectangle. The constructor stores a
 * failure text instead of throwing, and Connection() turns it into the exception, so the accessors
 * that need the server go through Connection() first. Inspect() gathers the unchanging facts once
 * and caches them. The monitor is asked for again on each width read, and the height comes from
 * that stored answer, so the width has to be read first.
 */
#include "platform/xcb/xcb_screen_dc.h"

#include <sys/socket.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>

#include "platform/errors.h"

namespace trevask {
namespace {

// Descriptors can only be passed over a Unix domain socket; when the address can't be read, the
// connection counts as not local.
bool IsLocalSocket(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         address.ss_family == AF_UNIX;
}

// The part of `rect` that lies on the root window; a monitor is never read
// beyond the root, where the server would refuse the whole copy.
MonitorRect ClipToRoot(MonitorRect rect, const xcb_screen_t& screen) {
  // Both far edges are taken before x and y are clamped. With x = -100 and width = 500 on a
  // 1920-wide root, right is 400 and the width becomes 400; clamping x first would keep 500 and
  // reach 100 columns too far.
  const int right = std::min(rect.x + rect.width, int{screen.width_in_pixels});
  const int bottom = std::min(rect.y + rect.height, int{screen.height_in_pixels});
  rect.x = std::max(rect.x, 0);
  rect.y = std::max(rect.y, 0);
  // A rectangle wholly off the root ends up empty, not negative: x = 2000 on a 1920-wide root
  // gives 1920 - 2000 = -80, which becomes 0.
  rect.width = std::max(right - rect.x, 0);
  rect.height = std::max(bottom - rect.y, 0);
  return rect;
}

}  // namespace

XcbScreenDC::XcbScreenDC() {
  int screen_number = 0;
  // xcb_connect returns a connection object even on failure, so success shows only in its error
  // state. The null name makes it read DISPLAY, and a name ending in ".1" sets screen_number to 1.
  connection_.reset(xcb_connect(nullptr, &screen_number));
  if (xcb_connection_has_error(connection_.get()) != 0) {
    const char* display = std::getenv("DISPLAY");
    failure_ = std::string("Cannot open display \"") + (display ? display : "") + "\"";
    return;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection_.get());
  xcb_screen_iterator_t roots = xcb_setup_roots_iterator(setup);
  // If the number is past the last root, rem reaches 0 here, which the next test reports.
  for (int i = 0; i < screen_number && roots.rem > 0; ++i) xcb_screen_next(&roots);
  if (roots.rem == 0) {
    failure_ = "The display has no such screen";
    return;
  }
  // Set only on full success: a null screen_ is how Connection() knows that failure_ holds the
  // reason.
  screen_ = roots.data;
}

// The screen_ pointer leads into memory owned by the connection, so it must be cleared along with
// it.
void XcbScreenDC::Release() {
  connection_.reset();
  screen_ = nullptr;
  failure_ = "The connection to the X server was released";
}

xcb_connection_t* XcbScreenDC::Connection() {
  // Tested before the connection itself, which is empty after Release().
  if (screen_ == nullptr) throw EScreenUnavailable(failure_);
  if (xcb_connection_has_error(connection_.get()) != 0) {
    throw EScreenUnavailable("The connection to the X server was lost");
  }
  return connection_.get();
}

xcb_window_t XcbScreenDC::Root() {
  Connection();
  return screen_->root;
}

void XcbScreenDC::Inspect() {
  // Comes before the cache test, so even cached answers raise once the connection is released or
  // lost.
  xcb_connection_t* connection = Connection();
  if (inspected_) return;
  inspected_ = true;

  const xcb_setup_t* setup = xcb_get_setup(connection);
  format_ = PixelFormat{.bits_per_pixel = 0};
  format_.most_significant_byte_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0;
       xcb_format_next(&it)) {
    // Depth and storage size differ: pixels of depth 24 are commonly stored in 32 bits.
    if (it.data->depth == screen_->root_depth) {
      format_.bits_per_pixel = it.data->bits_per_pixel;
      scanline_pad_bits_ = it.data->scanline_pad;
    }
  }
  // Only a TrueColor (or DirectColor) root visual gives colours by masks;
  // anything else leaves the format unconvertible.
  int visual_bits = 0;
  for (xcb_depth_iterator_t depth = xcb_screen_allowed_depths_iterator(screen_); depth.rem > 0;
       xcb_depth_next(&depth)) {
    for (xcb_visualtype_iterator_t visual = xcb_depth_visuals_iterator(depth.data); visual.rem > 0;
         xcb_visualtype_next(&visual)) {
      if (visual.data->visual_id != screen_->root_visual) continue;
      if (visual.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
          visual.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) {
        format_.red_mask = visual.data->red_mask;
        format_.green_mask = visual.data->green_mask;
        format_.blue_mask = visual.data->blue_mask;
        visual_bits = format_.bits_per_pixel;
      }
    }
  }
  // Without a matching mask-based visual this puts back 0, even though the loop over pixmap
  // formats found a size for the depth.
  format_.bits_per_pixel = visual_bits;

  // This reply is cached by the connection and must not be freed, unlike the version reply below.
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
  if (shm != nullptr && shm->present) {
    const XcbReply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
    if (version) {
      shared_memory_.segments = true;
      // Version 1.1 fails this test, while 1.2 and 2.0 pass it.
      shared_memory_.file_handles = (version->major_version > 1 || version->minor_version >= 2) &&
                                    IsLocalSocket(xcb_get_file_descriptor(connection));
    }
  }
}

const PixelFormat& XcbScreenDC::Format() {
  Inspect();
  return format_;
}

int XcbScreenDC::ScanlinePadBits() {
  Inspect();
  return scanline_pad_bits_;
}

SharedMemorySupport XcbScreenDC::SharedMemory() {
  Inspect();
  return shared_memory_;
}

// Tries the newest RandR request the server knows, then the older one. A version 1.4 server skips
// the monitor list and is asked for its primary output.
MonitorRect XcbScreenDC::QueryPrimaryMonitor() {
  xcb_connection_t* connection = Connection();
  const MonitorRect whole{0, 0, screen_->width_in_pixels, screen_->height_in_pixels};
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  if (randr == nullptr || !randr->present) return whole;

  // Stored only after a successful reply, so a failed query is tried again on the next call.
  if (!randr_version_) {
    const XcbReply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
        connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    if (!version) return whole;
    randr_version_.emplace(version->major_version, version->minor_version);
  }
  const auto [major, minor] = *randr_version_;

  if (major > 1 || minor >= 5) {
    const XcbReply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
        connection, xcb_randr_get_monitors(connection, screen_->root, 1), nullptr));
    if (monitors) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        if (it.data->primary != 0) {
          return ClipToRoot({it.data->x, it.data->y, it.data->width, it.data->height}, *screen_);
        }
      }
    }
  }

  if (major > 1 || minor >= 3) {
    const XcbReply<xcb_randr_get_output_primary_reply_t> primary(xcb_randr_get_output_primary_reply(
        connection, xcb_randr_get_output_primary(connection, screen_->root), nullptr));
    if (!primary || primary->output == XCB_NONE) return whole;
    const XcbReply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
        connection, xcb_randr_get_output_info(connection, primary->output, XCB_CURRENT_TIME),
        nullptr));
    if (!output || output->crtc == XCB_NONE) return whole;
    const XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        connection, xcb_randr_get_crtc_info(connection, output->crtc, XCB_CURRENT_TIME), nullptr));
    // A disabled CRTC has no size, and the whole root is used instead.
    if (crtc && crtc->width > 0 && crtc->height > 0) {
      return ClipToRoot({crtc->x, crtc->y, crtc->width, crtc->height}, *screen_);
    }
  }
  return whole;
}

int XcbScreenDC::ReadScreenWidth() {
  monitor_ = QueryPrimaryMonitor();
  return monitor_.width;
}

// Asks the server nothing, but still raises if the connection is gone; before the first
// ReadScreenWidth() it gives 0.
int XcbScreenDC::ReadScreenHeight() {
  Connection();
  return monitor_.height;
}

}  // namespace trevask
