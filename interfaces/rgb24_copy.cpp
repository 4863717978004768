/*
 * Holds a packed picture in one block, where row y starts at y * stride_, and lends it out as row
 * spans or as a PictureRows view.
 */
#include "interfaces/rgb24_copy.h"

#include "interfaces/errors.h"

namespace trevask {

// stride_ must stay declared before pixels_, whose size is computed from it.
Rgb24Copy::Rgb24Copy(int width, int height)
    : width_(width),
      height_(height),
      stride_(static_cast<std::size_t>(width) * 3),
      pixels_(stride_ * static_cast<std::size_t>(height)) {
  if (pixels_.Missing()) throw EOutOfResources("Out of system resources");
}

// The row number is not checked: it must lie from 0 to height_ - 1.
std::span<std::uint8_t> Rgb24Copy::Row(int row) {
  return {pixels_.Data() + stride_ * static_cast<std::size_t>(row),
          static_cast<std::size_t>(width_) * 3};
}

std::span<const std::uint8_t> Rgb24Copy::Row(int row) const {
  return {pixels_.Data() + stride_ * static_cast<std::size_t>(row),
          static_cast<std::size_t>(width_) * 3};
}

// convert stays empty because pixels can be read in place.
PictureRows Rgb24Copy::Rows() const {
  return {.width = width_,
          .height = height_,
          .pixels = pixels_.Data(),
          .stride = static_cast<std::ptrdiff_t>(stride_),
          .layout = RowLayout::kBgr,
          .convert = {}};
}

}  // namespace trevask
