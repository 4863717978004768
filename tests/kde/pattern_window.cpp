// Shows the test pattern at a known place of an Xwayland screen, so that a
// capture of the compositor can be checked pixel by pixel.
//
//   kde_pattern_window X Y WIDTH HEIGHT
//
// The window is override-redirect: the compositor neither moves it nor
// decorates it, so its pixels land exactly at X, Y of the desktop. Prints
// "shown" once the server has mapped and painted it, and stays until its
// standard input closes, the X server goes, or ten minutes have passed.

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "support/test_pattern.h"

namespace {

using trevask::testing::MakeTestPattern;
using trevask::testing::Rgb;
using trevask::testing::TestPicture;

// Replies and events come from xcb as malloc'd blocks that the caller owns, so they are released
// with free and not delete.
struct Free {
  void operator()(void* p) const { std::free(p); }
};

// Also right for a connection that failed: xcb_connect returns an object even then, and it must
// still be disconnected. Closing it makes the server drop the window and the pixmap, which are not
// freed by hand.
struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// Keeps the top bits of the value that fit the mask and moves them to its place. With mask
// 0xFF0000, 0x80 becomes 0x800000; with the five bits of 0xF800, 0xFF is cut to 31 and becomes
// 0xF800.
std::uint32_t Place(std::uint8_t value, std::uint32_t mask) {
  const int bits = std::popcount(mask);
  return static_cast<std::uint32_t>(value >> (8 - bits)) << std::countr_zero(mask);
}

// Draws the picture into a new pixmap of the root's depth, in as few
// requests as the server's request size allows.
xcb_pixmap_t MakePixmap(xcb_connection_t* connection, const xcb_screen_t* screen,
                        const xcb_visualtype_t& visual, const TestPicture& picture) {
  const xcb_pixmap_t pixmap = xcb_generate_id(connection);
  xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root,
                    static_cast<std::uint16_t>(picture.width),
                    static_cast<std::uint16_t>(picture.height));
  const xcb_gcontext_t gc = xcb_generate_id(connection);
  xcb_create_gc(connection, gc, pixmap, 0, nullptr);
  // Four bytes a pixel hold only because main has refused other formats; rows of whole 32-bit
  // units also need no padding.
  const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * 4;
  // The limit is counted in 4-byte units; the 64 bytes leave room for the request's own header. A
  // limit of 65535 units gives 262076 bytes, so a picture 200 wide (800 bytes a row) goes in bands
  // of 327 rows.
  const std::size_t max_bytes = std::size_t{xcb_get_maximum_request_length(connection)} * 4 - 64;
  // At least one row, or the loop below would never advance.
  const int rows_per_request = static_cast<int>(std::max<std::size_t>(1, max_bytes / row_bytes));
  for (int top = 0; top < picture.height; top += rows_per_request) {
    const int rows = std::min(rows_per_request, picture.height - top);
    std::vector<std::uint8_t> data(row_bytes * static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const Rgb c = picture.At(x, top + y);
        const std::uint32_t pixel = Place(c.red, visual.red_mask) |
                                    Place(c.green, visual.green_mask) |
                                    Place(c.blue, visual.blue_mask);
        std::uint8_t* out =
            &data[row_bytes * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 4];
        for (int b = 0; b < 4; ++b) {  // Xwayland's image byte order is LSB first
          out[b] = static_cast<std::uint8_t>(pixel >> (8 * b));
        }
      }
    }
    // Each band lands at its own top. The buffer may go at the end of the pass, as xcb has copied
    // or written the data by then.
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc,
                  static_cast<std::uint16_t>(picture.width), static_cast<std::uint16_t>(rows), 0,
                  static_cast<std::int16_t>(top), 0, screen->root_depth,
                  static_cast<std::uint32_t>(data.size()), data.data());
  }
  xcb_free_gc(connection, gc);
  return pixmap;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: kde_pattern_window X Y WIDTH HEIGHT\n");
    return 1;
  }
  int numbers[4] = {};
  for (int i = 0; i < 4; ++i) {
    const std::string_view text = argv[i + 1];
    // The number must use up the whole argument: "12px" stops at the p and is refused. A minus
    // sign is accepted, so X and Y may be negative.
    if (std::from_chars(text.data(), text.data() + text.size(), numbers[i]).ptr !=
        text.data() + text.size()) {
      std::fprintf(stderr, "not a number: %s\n", argv[i + 1]);
      return 1;
    }
  }
  const auto [left, top, width, height] = numbers;
  // The upper bound keeps both sizes within the 16-bit fields of the X requests they are cast to.
  if (width < 16 || height < 16 || width > 8192 || height > 8192) return 1;

  std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(connection.get()) != 0) {
    std::fprintf(stderr, "cannot connect to the X server\n");
    return 1;
  }
  // The setup, and the screen and visual found through it, belong to the connection and must not
  // be freed or outlive it.
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  const xcb_visualtype_t* visual = nullptr;
  for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem > 0;
       xcb_depth_next(&depth)) {
    for (auto it = xcb_depth_visuals_iterator(depth.data); it.rem > 0; xcb_visualtype_next(&it)) {
      if (it.data->visual_id == screen->root_visual) visual = it.data;
    }
  }
  int bits_per_pixel = 0;
  // Depth and storage size differ: a screen of depth 24 usually keeps each pixel in 32 bits, and
  // the image data must follow the latter.
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth) bits_per_pixel = it.data->bits_per_pixel;
  }
  if (visual == nullptr || bits_per_pixel != 32 ||
      setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    std::fprintf(stderr, "the root visual is not 32 bits per pixel, least byte first\n");
    return 1;
  }

  const xcb_pixmap_t pixmap =
      MakePixmap(connection.get(), screen, *visual, MakeTestPattern(width, height));
  const xcb_window_t window = xcb_generate_id(connection.get());
  // The values must stand in the order of their mask bits, lowest first: background pixmap,
  // override-redirect, event mask. The events are selected at creation, so the map notification
  // cannot be missed.
  const std::uint32_t values[] = {pixmap, 1, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(connection.get(), screen->root_depth, window, screen->root,
                    static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                    static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(connection.get(), window);
  // Requests wait in xcb's buffer; without the flush the loop below could wait for a window the
  // server was never asked for.
  xcb_flush(connection.get());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool mapped = false;
  while (!mapped) {
    // Worked out anew on each pass, so that other events cannot stretch the ten seconds.
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())
                             .count();
    pollfd wait{.fd = xcb_get_file_descriptor(connection.get()), .events = POLLIN, .revents = 0};
    if (left_ms <= 0 || ::poll(&wait, 1, static_cast<int>(left_ms)) <= 0) {
      std::fprintf(stderr, "the window was not mapped in time\n");
      return 1;
    }
    // Empties the queue, since one read of the socket can bring in several events and poll does
    // not see those already in memory.
    while (std::unique_ptr<xcb_generic_event_t, Free> event{xcb_poll_for_event(connection.get())}) {
      // The top bit only marks an event sent by another client.
      if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) mapped = true;
    }
    // A closed socket stays readable, so without this check the loop would spin until the
    // deadline.
    if (xcb_connection_has_error(connection.get()) != 0) return 1;
  }
  // Zero width and height reach to the window's far edges, so all of it is repainted from the
  // background pixmap.
  xcb_clear_area(connection.get(), 0, window, 0, 0, 0, 0);
  // A round trip: the server has painted the window once it returns.
  std::unique_ptr<xcb_get_input_focus_reply_t, Free> sync(
      xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
  if (!sync) return 1;
  std::printf("shown\n");
  // Standard output to a pipe is buffered, and a waiting reader would not see the line until exit.
  std::fflush(stdout);

  pollfd waits[2] = {
      {.fd = STDIN_FILENO, .events = POLLIN, .revents = 0},
      {.fd = xcb_get_file_descriptor(connection.get()), .events = POLLIN, .revents = 0}};
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (std::chrono::steady_clock::now() < end) {
    // Wakes at least once a second, so the end time is checked even when nothing happens.
    if (::poll(waits, 2, 1000) < 0) break;
    // Any event counts, since a closed pipe may report a hang-up without POLLIN. The read then
    // returns 0 and ends the wait, while bytes that do arrive are dropped one by one.
    if (waits[0].revents != 0) {
      char c = 0;
      if (::read(STDIN_FILENO, &c, 1) <= 0) break;
    }
    if (waits[1].revents != 0) {
      // The events are of no interest, but left unread they would make every poll return at once.
      while (
          std::unique_ptr<xcb_generic_event_t, Free> event{xcb_poll_for_event(connection.get())}) {
      }
      if (xcb_connection_has_error(connection.get()) != 0) break;
    }
  }
  return 0;
}
