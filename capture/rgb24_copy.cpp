#include "capture/rgb24_copy.h"

#include <new>

#include "platform/errors.h"

namespace trevask {

Rgb24Copy::Rgb24Copy(int width, int height, std::size_t stride)
    : width_(width),
      height_(height),
      stride_(stride != 0 ? stride : static_cast<std::size_t>(width) * 3) {
  const std::size_t size = stride_ * static_cast<std::size_t>(height);
  // Left uninitialised: every byte is written by the conversion, and zeroing
  // would only touch each page once more.
  pixels_.reset(new (std::nothrow) std::uint8_t[size]);
  if (!pixels_ && size != 0) throw EOutOfResources("Out of system resources");
}

std::span<std::uint8_t> Rgb24Copy::Row(int row) {
  return {pixels_.get() + stride_ * static_cast<std::size_t>(row),
          static_cast<std::size_t>(width_) * 3};
}

std::span<const std::uint8_t> Rgb24Copy::Row(int row) const {
  return {pixels_.get() + stride_ * static_cast<std::size_t>(row),
          static_cast<std::size_t>(width_) * 3};
}

}  // namespace trevask
