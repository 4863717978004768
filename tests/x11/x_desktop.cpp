/*
 * Starts a window manager or a compositor on a test display and returns once it does its work, not
 * merely once its process exists. Each starter opens a connection, prepares a question that the
 * working program answers, and passes it as the ready check to StartDesktopProgram, which launches
 * the program and polls. The connection closes when the starter returns; the program's handle goes
 * to the caller. Redirected asks the server itself about one window.
 */
#include "x11/x_desktop.h"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/composite.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace trevask::testing {
namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;
using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

Connection ConnectTo(const std::string& display) {
  Connection connection(xcb_connect(display.c_str(), nullptr), &xcb_disconnect);
  // xcb_connect reports failure through an error state, not a null pointer; the owner already
  // holds the connection, so the throw closes it too.
  if (xcb_connection_has_error(connection.get()) != 0) {
    throw std::runtime_error("cannot connect to " + display);
  }
  return connection;
}

xcb_atom_t AtomNamed(xcb_connection_t* connection, std::string_view name) {
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Starts `words` on `display`, its output and errors thrown away, and waits
// until `ready` holds; throws naming `what` when it does not, or the program
// ends first.
std::unique_ptr<BackgroundProgram> StartDesktopProgram(const std::string& display,
                                                       std::vector<std::string> words,
                                                       const std::string& what,
                                                       const std::function<bool()>& ready) {
  ProgramOptions options;
  options.arguments.assign(words.begin() + 1, words.end());
  options.environment["DISPLAY"] = display;
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  options.error_fd = null_fd;
  auto program = std::make_unique<BackgroundProgram>(words.front(), options);
  ::close(null_fd);
  // The poll also stops when the program ends, so an early exit is not waited out; Running() is
  // asked again to tell that exit from readiness.
  if (!PollUntil([&] { return !program->Running() || ready(); }) || !program->Running()) {
    throw std::runtime_error(what + " did not start on " + display);
  }
  return program;
}

}  // namespace

std::unique_ptr<BackgroundProgram> StartOpenbox(const std::string& display) {
  const Connection connection = ConnectTo(display);
  xcb_connection_t* c = connection.get();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // A window not yet mapped asks what frame it would get, as clients do
  // before they map, until openbox answers: a window manager that answers
  // has come to its events, and frames the windows mapped from then on.
  const xcb_window_t asking = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, asking, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  const xcb_atom_t extents = AtomNamed(c, "_NET_FRAME_EXTENTS");
  xcb_client_message_event_t request{};
  request.response_type = XCB_CLIENT_MESSAGE;
  request.format = 32;
  request.window = asking;
  request.type = AtomNamed(c, "_NET_REQUEST_FRAME_EXTENTS");
  return StartDesktopProgram(
      display, {"openbox", "--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml"}, "openbox",
      [&] {
        // Sent again at each poll, since a request sent before openbox listens on the root is
        // lost. The mask limits it to clients that chose these events on the root, as a window
        // manager does.
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&request));
        const Reply<xcb_get_property_reply_t> answer(xcb_get_property_reply(
            c, xcb_get_property(c, 0, asking, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
        // Four 32-bit extents make 16 bytes; a property not yet set has length 0.
        return answer && xcb_get_property_value_length(answer.get()) == 16;
      });
}

std::unique_ptr<BackgroundProgram> StartPicom(const std::string& display) {
  const Connection connection = ConnectTo(display);
  xcb_connection_t* c = connection.get();
  // A compositor for screen 0 owns this selection while it runs, so an owner means picom has taken
  // over.
  const xcb_atom_t selection = AtomNamed(c, "_NET_WM_CM_S0");
  return StartDesktopProgram(
      display, {"picom", "--backend", "xrender", "--config", "/dev/null"}, "picom", [&] {
        const Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
        return owner && owner->owner != XCB_WINDOW_NONE;
      });
}

bool Redirected(xcb_connection_t* connection, xcb_window_t window) {
  // Naming a window's pixmap came with Composite 0.2, and a client must state its version before
  // using the extension.
  const Reply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
      connection, xcb_composite_query_version(connection, 0, 2), nullptr));
  if (!version) return false;
  const xcb_pixmap_t pixmap = xcb_generate_id(connection);
  // The server refuses to name the pixmap of a window that is not redirected, or not shown; the
  // checked call waits for that answer and returns the error here.
  const Reply<xcb_generic_error_t> error(xcb_request_check(
      connection, xcb_composite_name_window_pixmap_checked(connection, window, pixmap)));
  if (error) return false;
  xcb_free_pixmap(connection, pixmap);
  return true;
}

}  // namespace trevask::testing
