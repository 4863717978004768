/*
 * Describes the held frame as rows for the encoder, lent in place when their layout is readable
 * and converted on demand otherwise.
 */
#include "capture/screen_bitmap.h"

#include <optional>

#include "capture/pixel_format.h"

namespace trevask {

PictureRows ScreenBitmap::Rows() const {
  PictureRows rows;
  rows.width = frame_.width;
  rows.height = frame_.height;
  rows.arriving = frame_.arriving;
  if (frame_.width <= 0 || frame_.height <= 0) return rows;
  if (const std::optional<RowLayout> layout = ReadableLayout(frame_)) {
    rows.pixels = frame_.pixels;
    rows.stride = frame_.stride;
    rows.layout = *layout;
  } else {
    // The callback keeps `this`, so the bitmap must outlive the rows and keep its frame meanwhile.
    rows.convert = [this](int first, int count, std::uint8_t* out) {
      ConvertFrameRows(frame_, first, count, out);
    };
  }
  return rows;
}

void ScreenBitmap::WaitForCapture() const {
  if (frame_.arriving != nullptr) frame_.arriving->WaitFor(frame_.height);
}

}  // namespace trevask
