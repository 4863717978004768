// A capture bitmap that holds a given picture, for the encoder's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "interfaces/capture_bitmap.h"

namespace trevask {

class PictureBitmap final : public CaptureBitmap {
 public:
  // `rgb`: red, green, blue per pixel, rows top first. `height` rows of
  // `width`; an empty `rgb` makes every pixel `fill`.
  PictureBitmap(int width, int height, std::vector<std::uint8_t> rgb = {},
                std::uint32_t fill = 0x808080)
      : width_(width), height_(height), rgb_(std::move(rgb)), fill_(fill) {}

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void Assign(ScreenFrame) override {}
  Rgb24Copy MakeRgb24Copy() const override {
    ++copies_made;
    if (on_copy) on_copy();
    Rgb24Copy copy(width_, height_);
    for (int y = 0; y < height_; ++y) {
      auto row = copy.Row(y);
      for (int x = 0; x < width_; ++x) {
        const auto i = static_cast<std::size_t>(y * width_ + x) * 3;
        const auto o = static_cast<std::size_t>(x) * 3;
        if (rgb_.empty()) {
          row[o] = static_cast<std::uint8_t>(fill_);
          row[o + 1] = static_cast<std::uint8_t>(fill_ >> 8);
          row[o + 2] = static_cast<std::uint8_t>(fill_ >> 16);
        } else {
          row[o] = rgb_[i + 2];
          row[o + 1] = rgb_[i + 1];
          row[o + 2] = rgb_[i];
        }
      }
    }
    return copy;
  }

  mutable int copies_made = 0;
  std::function<void()> on_copy;

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> rgb_;
  std::uint32_t fill_;  // 0xRRGGBB
};

}  // namespace trevask
