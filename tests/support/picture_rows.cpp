/*
 * Waits until all the rows have arrived, then has the picture converted into the copy or picks
 * three colour bytes per pixel from the rows where they lie.
 */
#include "support/picture_rows.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace trevask::testing {

Rgb24Copy ReadAllRows(const PictureRows& rows) {
  Rgb24Copy copy(rows.width, rows.height);
  // An empty picture returns before any waiting or reading.
  if (rows.width <= 0 || rows.height <= 0) return copy;
  if (rows.arriving != nullptr) rows.arriving->WaitFor(rows.height);
  if (rows.pixels == nullptr) {
    rows.convert(0, rows.height, copy.Data());
    return copy;
  }
  // Where blue, green and red lie in each layout's pixel.
  std::array<int, 3> at{};
  switch (rows.layout) {
    case RowLayout::kBgr:
    case RowLayout::kBgrx:
      at = {0, 1, 2};
      break;
    case RowLayout::kRgb:
    case RowLayout::kRgbx:
      // Offsets are in the copy's order, blue first: with red at byte 0, blue comes from byte 2.
      at = {2, 1, 0};
      break;
    case RowLayout::kXbgr:
      at = {1, 2, 3};
      break;
    case RowLayout::kXrgb:
      at = {3, 2, 1};
      break;
  }
  // A padded pixel steps by its full size, so its spare byte is skipped.
  const auto bytes = static_cast<std::size_t>(BytesPerPixel(rows.layout));
  for (int y = 0; y < rows.height; ++y) {
    const std::uint8_t* in = rows.pixels + rows.stride * y;
    auto out = copy.Row(y);
    for (std::size_t x = 0; x < static_cast<std::size_t>(rows.width); ++x) {
      for (std::size_t c = 0; c < 3; ++c)
        out[x * 3 + c] = in[x * bytes + static_cast<std::size_t>(at[c])];
    }
  }
  return copy;
}

}  // namespace trevask::testing
