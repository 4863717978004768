/*
 * Keeps a copy of a monitor's pixels in the X server's own row layout and converts it to 24-bit
 * rows on request. SetSize comes first, as it fixes the format, stride and storage the other
 * methods rely on. CopyFromScreen then tries one copy through shared memory and falls back to
 * ordinary image requests in bands. Areas that a band's reply does not supply are made white.
 */
#include "platform/xcb/xcb_capture_bitmap.h"

#include <xcb/shm.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/xcb/xcb_handles.h"
#include "platform/xcb/xcb_screen_dc.h"

namespace trevask {
namespace {

XcbScreenDC& AsXcb(ScreenDC& screen) {
  auto* xcb = dynamic_cast<XcbScreenDC*>(&screen);
  if (xcb == nullptr) throw EInvalidOperation("Canvas does not allow drawing");
  return *xcb;
}

constexpr std::uint32_t kAllPlanes = ~std::uint32_t{0};

}  // namespace

void XcbCaptureBitmap::SetSize(ScreenDC& screen, int width, int height) {
  XcbScreenDC& xcb = AsXcb(screen);
  // Everything is emptied first and the size is set only once the storage is had, so an exception
  // in between leaves an empty bitmap, on which the other public methods return early.
  pixels_ = PixelStorage();
  width_ = height_ = 0;
  stride_ = 0;
  painted_ = false;
  if (width <= 0 || height <= 0) return;

  format_ = xcb.Format();
  if (!IsConvertible(format_)) {
    throw EScreenUnavailable("The display's pixel format is not supported");
  }
  // Rows as the server lays out a ZPixmap image, so that a segment can take
  // the server's copy unchanged.
  const auto pad = static_cast<std::size_t>(xcb.ScanlinePadBits());
  const std::size_t row_bits =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(format_.bits_per_pixel);
  // Rounds up to the pad, then turns bits into bytes: 5 pixels of 24 bits are 120 bits, padded to
  // 128 for a pad of 32, so 16 bytes.
  stride_ = (row_bits + pad - 1) / pad * pad / 8;
  pixels_ = PixelStorage(xcb, stride_ * static_cast<std::size_t>(height));
  width_ = width;
  height_ = height;
}

void XcbCaptureBitmap::CopyFromScreen(ScreenDC& screen, int width, int height) {
  XcbScreenDC& xcb = AsXcb(screen);
  xcb_connection_t* connection = xcb.Connection();
  if (width_ == 0 || height_ == 0) return;
  width = std::clamp(width, 0, width_);
  height = std::clamp(height, 0, height_);

  // The segment holds whole rows of the bitmap's width, so it can only take
  // a copy of exactly that width.
  if (width > 0 && height > 0 && !(width == width_ && CopyThroughSegment(xcb, width, height))) {
    CopyInBands(xcb, width, height);
  }
  // Rows below the copied height become white; after a copy of full height the count is 0.
  FillWhite(height, height_ - height);
  painted_ = true;
  // On a lost connection the replies are null and the bands merely white, so this check is what
  // turns the loss into an error.
  if (xcb_connection_has_error(connection) != 0) {
    throw EScreenUnavailable("The connection to the X server was lost");
  }
}

void XcbCaptureBitmap::FillWhite(int first_row, int rows, std::size_t from_byte) {
  // All bits set is white in every TrueColor format.
  for (int row = first_row; row < first_row + rows; ++row) {
    std::memset(pixels_.Data() + stride_ * static_cast<std::size_t>(row) + from_byte, 0xFF,
                stride_ - from_byte);
  }
}

bool XcbCaptureBitmap::CopyThroughSegment(XcbScreenDC& screen, int width, int height) {
  if (pixels_.Segment() == 0) return false;
  xcb_connection_t* connection = screen.Connection();
  const MonitorRect monitor = screen.Monitor();
  // Waiting for the reply matters even though it carries no pixels: the server has written the
  // segment by the time it answers. A null reply sends the caller to the bands.
  const XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
      connection,
      xcb_shm_get_image(connection, screen.Root(), static_cast<std::int16_t>(monitor.x),
                        static_cast<std::int16_t>(monitor.y), static_cast<std::uint16_t>(width),
                        static_cast<std::uint16_t>(height), kAllPlanes, XCB_IMAGE_FORMAT_Z_PIXMAP,
                        pixels_.Segment(), 0),
      nullptr));
  return reply != nullptr;
}

void XcbCaptureBitmap::CopyInBands(XcbScreenDC& screen, int width, int height) {
  xcb_connection_t* connection = screen.Connection();
  const MonitorRect monitor = screen.Monitor();
  // Each band's image must fit in one request's worth of bytes.
  const std::size_t max_bytes = std::size_t{xcb_get_maximum_request_length(connection)} * 4;
  const std::size_t row_bytes = stride_;
  // With a limit of 262140 bytes and rows of 7680, (262140 - 64) / 7680 gives 34 rows. At least
  // one row is asked for, so the loop below advances even when a row exceeds the limit.
  const int rows_per_band =
      static_cast<int>(std::max<std::size_t>(1, (max_bytes - 64) / row_bytes));

  // All bands are asked for before the first answer is read.
  std::vector<std::pair<int, xcb_get_image_cookie_t>> bands;
  for (int top = 0; top < height; top += rows_per_band) {
    const int rows = std::min(rows_per_band, height - top);
    bands.emplace_back(top, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen.Root(),
                                          static_cast<std::int16_t>(monitor.x),
                                          static_cast<std::int16_t>(monitor.y + top),
                                          static_cast<std::uint16_t>(width),
                                          static_cast<std::uint16_t>(rows), kAllPlanes));
  }
  const std::size_t copied_row_bytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(format_.bits_per_pixel) / 8;
  for (const auto& [top, cookie] : bands) {
    xcb_generic_error_t* raw_error = nullptr;
    const XcbReply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(connection, cookie, &raw_error));
    const XcbReply<xcb_generic_error_t> error(raw_error);
    const int rows = std::min(rows_per_band, height - top);
    const std::size_t length =
        reply ? static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) : 0;
    // The reply's stride is worked out from its length, since a narrower copy has shorter rows
    // than the bitmap. No reply gives 0, which fails the test below.
    const std::size_t reply_stride = length / static_cast<std::size_t>(rows);
    if (reply_stride < copied_row_bytes) {
      FillWhite(top, rows);  // refused: the band is white
      continue;
    }
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    for (int row = 0; row < rows; ++row) {
      std::memcpy(pixels_.Data() + stride_ * static_cast<std::size_t>(top + row),
                  data + reply_stride * static_cast<std::size_t>(row), copied_row_bytes);
    }
    // Whitens what lies right of the copied pixels, row padding included.
    if (copied_row_bytes < stride_) FillWhite(top, rows, copied_row_bytes);
  }
}

Rgb24Copy XcbCaptureBitmap::MakeRgb24Copy() const {
  Rgb24Copy copy(width_, height_);
  if (width_ == 0 || height_ == 0) return copy;
  // Storage that was never painted holds no defined pixels, so it is not read and the copy is made
  // white instead.
  if (painted_) {
    ConvertToBgr24(pixels_.Data(), stride_, format_, copy);
  } else {
    std::memset(copy.Data(), 0xFF, copy.Stride() * static_cast<std::size_t>(height_));
  }
  return copy;
}

}  // namespace trevask
