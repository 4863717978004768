// Shows the test pattern at a known place of an Xwayland screen, so that a
// capture of the compositor can be checked pixel by pixel.
//
//   x_pattern_window X Y WIDTH HEIGHT [TITLE]
//
// The window is override-redirect: the compositor neither moves it nor
// decorates it, so its pixels land exactly at X, Y of the desktop. With a
// TITLE it is an ordinary window instead, that the window manager frames
// and gives the focus, asked to stand at X, Y. Prints
// "shown" once the server has mapped and painted it, and stays until its
// standard input closes (when it is a pipe), the X server goes, or ten
// minutes have passed. An "m" on standard input asks the window manager to
// minimise it (ICCCM's WM_CHANGE_STATE to IconicState).

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "support/test_pattern.h"
#include "x11/screen_pattern.h"

namespace {

using trevask::testing::MakePicturePixmap;
using trevask::testing::MakeTestPattern;

struct Free {
  void operator()(void* p) const { std::free(p); }
};

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// Asks the window manager to iconify `window`, as ICCCM 4.1.4 has a client
// do.
void Minimise(xcb_connection_t* connection, xcb_screen_t* screen, xcb_window_t window) {
  constexpr std::string_view kChangeState = "WM_CHANGE_STATE";
  std::unique_ptr<xcb_intern_atom_reply_t, Free> atom(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(kChangeState.size()),
                      kChangeState.data()),
      nullptr));
  if (!atom) return;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom->atom;
  event.data.data32[0] = 3;  // IconicState
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: x_pattern_window X Y WIDTH HEIGHT [TITLE]\n");
    return 1;
  }
  const char* title = argc == 6 ? argv[5] : nullptr;
  int numbers[4] = {};
  for (int i = 0; i < 4; ++i) {
    const std::string_view text = argv[i + 1];
    if (std::from_chars(text.data(), text.data() + text.size(), numbers[i]).ptr !=
        text.data() + text.size()) {
      std::fprintf(stderr, "not a number: %s\n", argv[i + 1]);
      return 1;
    }
  }
  const auto [left, top, width, height] = numbers;
  if (width < 16 || height < 16 || width > 8192 || height > 8192) return 1;

  std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(connection.get()) != 0) {
    std::fprintf(stderr, "cannot connect to the X server\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
  xcb_pixmap_t pixmap = 0;
  try {
    pixmap = MakePicturePixmap(connection.get(), screen, MakeTestPattern(width, height));
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  const xcb_window_t window = xcb_generate_id(connection.get());
  const std::uint32_t values[] = {pixmap, title == nullptr ? 1U : 0U,
                                  XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(connection.get(), screen->root_depth, window, screen->root,
                    static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  if (title != nullptr) {
    const auto length = static_cast<std::uint32_t>(std::strlen(title));
    xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, length, title);
    // WM_HINTS: the input field set, and true: it takes the focus.
    const std::uint32_t hints[9] = {1, 1};
    xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS,
                        XCB_ATOM_WM_HINTS, 32, 9, hints);
    // WM_NORMAL_HINTS: the place and size are the user's (USPosition, USSize).
    std::uint32_t size_hints[18] = {1U | 2U};
    size_hints[1] = static_cast<std::uint32_t>(left);
    size_hints[2] = static_cast<std::uint32_t>(top);
    size_hints[3] = static_cast<std::uint32_t>(width);
    size_hints[4] = static_cast<std::uint32_t>(height);
    xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, size_hints);
  }
  xcb_map_window(connection.get(), window);
  xcb_flush(connection.get());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool mapped = false;
  while (!mapped) {
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())
                             .count();
    pollfd wait{.fd = xcb_get_file_descriptor(connection.get()), .events = POLLIN, .revents = 0};
    if (left_ms <= 0 || ::poll(&wait, 1, static_cast<int>(left_ms)) <= 0) {
      std::fprintf(stderr, "the window was not mapped in time\n");
      return 1;
    }
    while (std::unique_ptr<xcb_generic_event_t, Free> event{xcb_poll_for_event(connection.get())}) {
      if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) mapped = true;
    }
    if (xcb_connection_has_error(connection.get()) != 0) return 1;
  }
  xcb_clear_area(connection.get(), 0, window, 0, 0, 0, 0);
  // A round trip: the server has painted the window once it returns.
  std::unique_ptr<xcb_get_input_focus_reply_t, Free> sync(
      xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
  if (!sync) return 1;
  std::printf("shown\n");
  std::fflush(stdout);

  // Only a pipe's end says the caller is done: from /dev/null the window
  // stays until it is ended.
  struct stat input {};
  const bool piped = ::fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode);
  pollfd waits[2] = {
      {.fd = piped ? STDIN_FILENO : -1, .events = POLLIN, .revents = 0},
      {.fd = xcb_get_file_descriptor(connection.get()), .events = POLLIN, .revents = 0}};
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (std::chrono::steady_clock::now() < end) {
    if (::poll(waits, 2, 1000) < 0) break;
    if (waits[0].revents != 0) {
      char c = 0;
      if (::read(STDIN_FILENO, &c, 1) <= 0) break;
      if (c == 'm') Minimise(connection.get(), screen, window);
    }
    if (waits[1].revents != 0) {
      while (
          std::unique_ptr<xcb_generic_event_t, Free> event{xcb_poll_for_event(connection.get())}) {
      }
      if (xcb_connection_has_error(connection.get()) != 0) break;
    }
  }
  return 0;
}
