/*
 * Draws a test picture pixel by pixel in the root visual's own format and hands it to an X server.
 * ShowOnRoot opens a connection of its own, has MakePicturePixmap build the pixmap there, makes
 * that the root's background and repaints the root before it lets go of both. MakePicturePixmap
 * can also be called alone, on a caller's connection; the pixmap is then the caller's to free.
 */
#include "x11/screen_pattern.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace trevask::testing {

namespace {

struct Free {
  void operator()(void* p) const { std::free(p); }
};

// Keeps the top bits of an 8-bit value, as many as the mask has, and moves them to the mask's
// place: 200 under 0xF800 becomes 200 >> 3 = 25, then 25 << 11 = 0xC800. The mask must be one
// unbroken run of at most 8 bits.
std::uint32_t Place(std::uint8_t value, std::uint32_t mask) {
  const int bits = std::popcount(mask);
  return static_cast<std::uint32_t>(value >> (8 - bits)) << std::countr_zero(mask);
}

}  // namespace

xcb_pixmap_t MakePicturePixmap(xcb_connection_t* connection, const xcb_screen_t* screen,
                               const TestPicture& picture) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const xcb_visualtype_t* visual = nullptr;
  for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem > 0;
       xcb_depth_next(&depth)) {
    for (auto it = xcb_depth_visuals_iterator(depth.data); it.rem > 0; xcb_visualtype_next(&it)) {
      if (it.data->visual_id == screen->root_visual) visual = it.data;
    }
  }
  // The storage size of a pixel, which can exceed the depth: 24-bit pixels are usually held in 32.
  int bits_per_pixel = 0;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == screen->root_depth) bits_per_pixel = it.data->bits_per_pixel;
  }
  if (visual == nullptr || (bits_per_pixel != 16 && bits_per_pixel != 32) ||
      setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    throw std::runtime_error("unexpected visual");
  }
  const int bytes = bits_per_pixel / 8;
  const auto width = static_cast<std::uint16_t>(picture.width);

  const xcb_pixmap_t pixmap = xcb_generate_id(connection);
  xcb_create_pixmap(connection, screen->root_depth, pixmap, screen->root, width,
                    static_cast<std::uint16_t>(picture.height));
  const xcb_gcontext_t gc = xcb_generate_id(connection);
  xcb_create_gc(connection, gc, pixmap, 0, nullptr);

  // Rows are padded to a multiple of 4 bytes: 5 pixels of 2 bytes make 10, rounded up to 12.
  const std::size_t row_bytes = static_cast<std::size_t>(picture.width * bytes + 3) / 4 * 4;
  // The server counts request lengths in 4-byte units; the 64 bytes held back leave room for the
  // request's header.
  const std::size_t max_bytes = std::size_t{xcb_get_maximum_request_length(connection)} * 4 - 64;
  // At least one row, or the loop below would never advance.
  const int rows_per_request = static_cast<int>(std::max<std::size_t>(1, max_bytes / row_bytes));
  for (int top = 0; top < picture.height; top += rows_per_request) {
    const int rows = std::min(rows_per_request, picture.height - top);
    std::vector<std::uint8_t> data(row_bytes * static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const Rgb c = picture.At(x, top + y);
        const std::uint32_t pixel = Place(c.red, visual->red_mask) |
                                    Place(c.green, visual->green_mask) |
                                    Place(c.blue, visual->blue_mask);
        for (int b = 0; b < bytes; ++b) {
          data[row_bytes * static_cast<std::size_t>(y) + static_cast<std::size_t>(x * bytes + b)] =
              static_cast<std::uint8_t>(pixel >> (8 * b));
        }
      }
    }
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width,
                  static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0,
                  screen->root_depth, static_cast<std::uint32_t>(data.size()), data.data());
  }
  xcb_free_gc(connection, gc);
  return pixmap;
}

void ShowOnRoot(const std::string& display, const TestPicture& picture) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    throw std::runtime_error("cannot connect to " + display);
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_pixmap_t pixmap = 0;
  try {
    pixmap = MakePicturePixmap(connection, screen, picture);
  } catch (...) {
    xcb_disconnect(connection);
    throw;
  }
  const std::uint32_t background[] = {pixmap};
  xcb_change_window_attributes(connection, screen->root, XCB_CW_BACK_PIXMAP, background);
  // A new background does not repaint by itself; a width and height of 0 clear to the window's far
  // edges.
  xcb_clear_area(connection, 0, screen->root, 0, 0, 0, 0);
  // The server keeps the pixmap for as long as the background uses it, so only the id goes here.
  xcb_free_pixmap(connection, pixmap);
  // A round trip: everything above has been carried out once it returns.
  std::unique_ptr<xcb_get_input_focus_reply_t, Free> sync(
      xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  xcb_disconnect(connection);
}

}  // namespace trevask::testing
