/*
 * Draws the pointer's image into a copy of a frame. DrawPointer turns the pointer's desktop
 * position into the frame's pixels, clips the image to the frame, and returns the frame as it came
 * if nothing is left to draw. Otherwise it converts the frame to a new 24-bit one and blends
 * there. Only the position is scaled, not the image.
 */
#include "capture/pointer_overlay.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "capture/owned_frame.h"
#include "capture/pixel_format.h"
#include "interfaces/errors.h"

namespace trevask {
namespace {

constexpr int kBytesPerPixel = 3;
constexpr unsigned kOpaque = 255;

// `offset` pixels of `place`'s size as pixels of a picture `size` wide or
// high, rounded down (also left of or above the picture).
long long Scaled(long long offset, int place_size, int size) {
  if (place_size == size || place_size <= 0) return offset;
  const long long product = offset * size;
  // Integer division rounds towards zero, so a negative product is rounded by hand: offset -3 with
  // place 200 and size 100 gives -2, not -1.
  return product >= 0 ? product / place_size : -((-product + place_size - 1) / place_size);
}

// `colour` over `under`: the colour is already multiplied by its alpha.
std::uint8_t Over(unsigned colour, unsigned alpha, std::uint8_t under) {
  // Adding half of 255 rounds to nearest: colour 100 with alpha 128 over 200 gives 100 + 100 =
  // 200. The cap below catches a colour larger than its alpha allows.
  const unsigned blended = colour + (under * (kOpaque - alpha) + kOpaque / 2) / kOpaque;
  return static_cast<std::uint8_t>(std::min(blended, kOpaque));
}

}  // namespace

ScreenFrame DrawPointer(ScreenFrame frame, const DesktopRect& place, const PointerImage& pointer) {
  const long long left =
      Scaled(pointer.place.x - static_cast<long long>(place.x), place.width, frame.width);
  const long long top =
      Scaled(pointer.place.y - static_cast<long long>(place.y), place.height, frame.height);
  const long long right = std::min<long long>(left + pointer.place.width, frame.width);
  const long long bottom = std::min<long long>(top + pointer.place.height, frame.height);
  const long long first_column = std::max(left, 0LL);
  const long long first_row = std::max(top, 0LL);
  // The loops index the image by its place's width and height, so a pixel count that disagrees
  // must stop here.
  if (pointer.pixels.size() != static_cast<std::size_t>(pointer.place.width) *
                                   static_cast<std::size_t>(pointer.place.height) ||
      first_column >= right || first_row >= bottom) {
    return frame;
  }
  if (!IsConvertible(frame.format)) {
    throw EScreenUnavailable("The display's pixel format is not supported");
  }
  // The conversion reads every row, so the wait has to come before it.
  if (frame.arriving != nullptr) frame.arriving->WaitFor(frame.height);

  OwnedFrame drawn = NewOwnedFrame(frame.width, frame.height);
  ConvertFrameToBgr24(frame, *drawn.canvas);
  for (long long y = first_row; y < bottom; ++y) {
    std::uint8_t* row = drawn.canvas->Row(static_cast<int>(y)).data();
    const std::uint32_t* image =
        pointer.pixels.data() +
        static_cast<std::size_t>(y - top) * static_cast<std::size_t>(pointer.place.width);
    for (long long x = first_column; x < right; ++x) {
      // With left at -5, column 0 of the frame takes column 5 of the image.
      const std::uint32_t argb = image[x - left];
      const unsigned alpha = argb >> 24U;
      std::uint8_t* pixel = row + static_cast<std::size_t>(x) * kBytesPerPixel;
      pixel[0] = Over(argb & 0xFFU, alpha, pixel[0]);
      pixel[1] = Over((argb >> 8U) & 0xFFU, alpha, pixel[1]);
      pixel[2] = Over((argb >> 16U) & 0xFFU, alpha, pixel[2]);
    }
  }
  return std::move(drawn.frame);
}

}  // namespace trevask
