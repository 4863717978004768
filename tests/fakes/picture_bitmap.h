// A capture bitmap that holds a given picture, for the encoder's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "interfaces/capture_bitmap.h"
#include "interfaces/rgb24_copy.h"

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
  // The rows as a packed 24-bit picture of the bitmap's own, made afresh at
  // each read, in place of a screen's.
  PictureRows Rows() const override {
    ++times_read;
    if (on_read) on_read();
    copy_ = std::make_unique<Rgb24Copy>(width_, height_);
    for (int y = 0; y < height_; ++y) {
      auto row = copy_->Row(y);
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
    return copy_->Rows();
  }
  void WaitForCapture() const override {}

  mutable int times_read = 0;
  std::function<void()> on_read;

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> rgb_;
  std::uint32_t fill_;  // 0xRRGGBB
  mutable std::unique_ptr<Rgb24Copy> copy_;
};

}  // namespace trevask
