#include "platform/xcb/xcb_composite.h"

#include <xcb/composite.h>

#include <cstdint>
#include <string>

#include "interfaces/errors.h"
#include "platform/xcb/xcb_handles.h"

namespace trevask {

bool CompositingManagerHolds(xcb_connection_t* connection, int screen_number) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen_number);
  // An atom nobody has made is a selection nobody owns.
  const XcbReply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(connection,
                            xcb_intern_atom(connection, /*only_if_exists=*/1,
                                            static_cast<std::uint16_t>(name.size()), name.data()),
                            nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
  return owner && owner->owner != XCB_WINDOW_NONE;
}

bool IsRedirected(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_query_extension_reply_t* composite =
      xcb_get_extension_data(connection, &xcb_composite_id);
  if (composite == nullptr || composite->present == 0) return false;
  // The extension answers nothing else before its version is agreed on;
  // NameWindowPixmap came in 0.2.
  const XcbReply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
      connection, xcb_composite_query_version(connection, 0, 2), nullptr));
  if (!version || (version->major_version == 0 && version->minor_version < 2)) return false;
  // The server keeps no flag a client may read, but the protocol names
  // the window's pixmap only for a window that is redirected and viewable,
  // and refuses it with a Match error otherwise: a compositing manager that
  // leaves some windows alone (a full-screen one, say) is told apart from
  // one that redirects them all, which the selection alone cannot tell.
  const xcb_pixmap_t pixmap = xcb_generate_id(connection);
  const XcbReply<xcb_generic_error_t> refused(xcb_request_check(
      connection, xcb_composite_name_window_pixmap_checked(connection, window, pixmap)));
  // A lost connection answers no error either.
  if (xcb_connection_has_error(connection) != 0) {
    throw EScreenUnavailable("The connection to the X server was lost");
  }
  if (refused) return false;
  xcb_free_pixmap(connection, pixmap);
  return true;
}

}  // namespace trevask
