/*
 * Asks XFixes for the pointer's current image and place, raising when they cannot be had and
 * answering nothing when the image is empty.
 */
#include "platform/xcb/xcb_pointer.h"

#include <xcb/xfixes.h>

#include <cstdint>

#include "interfaces/errors.h"
#include "platform/xcb/xcb_handles.h"

namespace trevask {

std::optional<PointerImage> QueryPointerImage(xcb_connection_t* connection) {
  // XFixes answers nothing else before a client has said which version it
  // speaks; GetCursorImage came with the first.
  const XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
      connection, xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, 0), nullptr));
  if (!version || version->major_version < 1) {
    throw EScreenUnavailable("The X server has no XFixes, which tells the pointer's image");
  }
  const XcbReply<xcb_xfixes_get_cursor_image_reply_t> cursor(xcb_xfixes_get_cursor_image_reply(
      connection, xcb_xfixes_get_cursor_image(connection), nullptr));
  if (!cursor) throw EScreenUnavailable("The X server did not give the pointer's image");
  const int width = cursor->width;
  const int height = cursor->height;
  if (width == 0 || height == 0) return std::nullopt;
  const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
  // Checked before the pixels are read, since the range below spans width times height values: 24
  // by 24 needs 576.
  if (xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get()) != width * height) {
    throw EScreenUnavailable("The X server gave a pointer image of the wrong size");
  }
  // The server gives the hot spot's position, so the image's corner is that less the hot spot's
  // offset: a pointer at 2, 300 with its hot spot at 4, 2 starts at -2, 298, past the root's left
  // edge.
  return PointerImage{
      .place = {cursor->x - cursor->xhot, cursor->y - cursor->yhot, width, height},
      .pixels = {pixels, pixels + static_cast<std::ptrdiff_t>(width) * height},
  };
}

}  // namespace trevask
