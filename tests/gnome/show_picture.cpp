// Puts the tests' known picture on one monitor of a GNOME session, through
// Xwayland (DISPLAY and XAUTHORITY from the environment):
//
//   gnome_show_picture X Y WIDTH HEIGHT
//
// shows MakeTestPattern(WIDTH, HEIGHT) in a full-screen window on the
// monitor whose top-left corner is X,Y. Full screen because GNOME Shell's
// top bar covers every ordinary window at the top of the primary monitor,
// and hides itself only for a full-screen one. Once the window manager has
// placed the window, prints "shown X Y WIDTH HEIGHT" with the place and size
// it got (root coordinates) and stays until its standard input closes (or
// ten minutes pass). Exit status 1, after a line on standard error, when
// the window does not end up where it was asked to within twenty seconds.
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/test_pattern.h"
#include "x11/screen_pattern.h"

namespace {

using trevask::testing::MakePicturePixmap;
using trevask::testing::MakeTestPattern;
using trevask::testing::TestPicture;

struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Geometry&) const = default;
};

std::int64_t NowMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  if (!reply) throw std::runtime_error(std::string("cannot intern ") + name);
  return reply->atom;
}

bool IsFullScreen(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t state,
                  xcb_atom_t full_screen) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, state, XCB_ATOM_ATOM, 0, 32), nullptr));
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::find(atoms, atoms + count, full_screen) != atoms + count;
}

Geometry WhereIs(xcb_connection_t* connection, xcb_window_t window, xcb_window_t root) {
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
  Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
  if (!geometry || !origin) throw std::runtime_error("lost the window");
  return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

// Opens a full-screen window at `wanted` showing `pixmap`, and maps it.
xcb_window_t OpenWindow(xcb_connection_t* connection, const xcb_screen_t* screen,
                        xcb_pixmap_t pixmap, const Geometry& wanted, xcb_atom_t state,
                        xcb_atom_t full_screen) {
  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t values[] = {pixmap, XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                              XCB_EVENT_MASK_EXPOSURE |
                                              XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(connection, screen->root_depth, window, screen->root,
                    static_cast<std::int16_t>(wanted.x), static_cast<std::int16_t>(wanted.y),
                    static_cast<std::uint16_t>(wanted.width),
                    static_cast<std::uint16_t>(wanted.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);

  // WM_NORMAL_HINTS: the user asked for this place and size, so the window
  // manager keeps them and picks the monitor under them.
  constexpr std::uint32_t kUserPosition = 1, kUserSize = 2, kProgramPosition = 4, kProgramSize = 8;
  std::uint32_t hints[18] = {};
  hints[0] = kUserPosition | kUserSize | kProgramPosition | kProgramSize;
  hints[1] = static_cast<std::uint32_t>(wanted.x);
  hints[2] = static_cast<std::uint32_t>(wanted.y);
  hints[3] = static_cast<std::uint32_t>(wanted.width);
  hints[4] = static_cast<std::uint32_t>(wanted.height);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  const char kName[] = "trevask known picture";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                      8, sizeof kName - 1, kName);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, 1,
                      &full_screen);
  xcb_map_window(connection, window);
  xcb_flush(connection);
  return window;
}

// Waits up to `milliseconds` for input on the X connection or on standard
// input; false once standard input has closed.
bool WaitForInput(xcb_connection_t* connection, int milliseconds, bool watch_stdin) {
  pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  if (::poll(fds, watch_stdin ? 2 : 1, milliseconds) < 0) return true;
  if (watch_stdin && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return false;
  }
  return true;
}

int Show(const Geometry& wanted) {
  std::unique_ptr<xcb_connection_t, Disconnect> owner(xcb_connect(nullptr, nullptr));
  xcb_connection_t* connection = owner.get();
  if (xcb_connection_has_error(connection) != 0) throw std::runtime_error("cannot connect to X");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;

  const TestPicture picture = MakeTestPattern(wanted.width, wanted.height);
  const xcb_pixmap_t pixmap = MakePicturePixmap(connection, screen, picture);

  const xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
  const xcb_atom_t full_screen = Atom(connection, "_NET_WM_STATE_FULLSCREEN");
  xcb_window_t window = OpenWindow(connection, screen, pixmap, wanted, state, full_screen);

  const std::int64_t placed_by = NowMilliseconds() + 20000;
  Geometry got;
  bool mapped = false;
  for (;;) {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
      const int type = event->response_type & 0x7F;
      if (type == XCB_MAP_NOTIFY &&
          reinterpret_cast<const xcb_map_notify_event_t*>(event.get())->window == window) {
        mapped = true;
      }
    }
    if (xcb_connection_has_error(connection) != 0) throw std::runtime_error("lost the X server");
    if (mapped) {
      got = WhereIs(connection, window, screen->root);
      const bool full = IsFullScreen(connection, window, state, full_screen);
      if (got == wanted && full) break;
      // Full screen on another monitor: the window manager went by an
      // arrangement of the monitors it had not yet left, and keeps the
      // window there. A new window is placed anew.
      if (full) {
        xcb_destroy_window(connection, window);
        window = OpenWindow(connection, screen, pixmap, wanted, state, full_screen);
        mapped = false;
      }
    }
    const std::int64_t left = placed_by - NowMilliseconds();
    if (left <= 0) {
      std::fprintf(stderr, "window %s at %d,%d size %dx%d, wanted %d,%d size %dx%d\n",
                   mapped ? "placed" : "never mapped", got.x, got.y, got.width, got.height,
                   wanted.x, wanted.y, wanted.width, wanted.height);
      return 1;
    }
    WaitForInput(connection, static_cast<int>(std::min<std::int64_t>(left, 100)), false);
  }
  xcb_free_pixmap(connection, pixmap);
  std::printf("shown %d %d %d %d\n", got.x, got.y, got.width, got.height);
  std::fflush(stdout);

  const std::int64_t give_up = NowMilliseconds() + 600000;
  while (NowMilliseconds() < give_up) {
    if (!WaitForInput(connection, 1000, true)) break;
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
    }
    if (xcb_connection_has_error(connection) != 0) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: gnome_show_picture X Y WIDTH HEIGHT\n");
    return 2;
  }
  const Geometry wanted{std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]),
                        std::atoi(argv[4])};
  if (wanted.width <= 0 || wanted.height <= 0) {
    std::fprintf(stderr, "bad size\n");
    return 2;
  }
  try {
    return Show(wanted);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
