/*
 * Makes a frame that keeps its own pixels alive: the picture is created on the heap, the canvas
 * and the frame both point into it, and frame.memory takes it over.
 */
#include "capture/owned_frame.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace trevask {
namespace {

constexpr int kBytesPerPixel = 3;

class OwnedPixels final : public FrameMemory {
 public:
  OwnedPixels(int width, int height) : pixels_(width, height) {}
  Rgb24Copy& Pixels() { return pixels_; }

 private:
  Rgb24Copy pixels_;
};

}  // namespace

OwnedFrame NewOwnedFrame(int width, int height) {
  auto owned = std::make_unique<OwnedPixels>(width, height);
  OwnedFrame result;
  // Moving the unique_ptr below leaves the picture where it is, so this pointer stays good.
  result.canvas = &owned->Pixels();
  result.frame.width = width;
  result.frame.height = height;
  result.frame.stride = static_cast<std::ptrdiff_t>(width) * kBytesPerPixel;
  result.frame.format = PixelFormat{.bits_per_pixel = 24};
  result.frame.pixels = result.canvas->Data();
  result.frame.memory = std::move(owned);
  return result;
}

}  // namespace trevask
