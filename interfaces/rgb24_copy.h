// The 24-bit copy of the captured picture that the encoder reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "interfaces/picture_memory.h"
#include "interfaces/picture_rows.h"

namespace trevask {

// Width x height pixels of three bytes each, in memory order blue, green,
// red; rows top first, packed. A picture of its own: it shares nothing with
// the bitmap it was made from.
class Rgb24Copy {
 public:
  // Makes an uninitialised picture. Raises EOutOfResources when the memory
  // cannot be had.
  Rgb24Copy(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  std::span<std::uint8_t> Row(int row);
  std::span<const std::uint8_t> Row(int row) const;
  std::uint8_t* Data() { return pixels_.Data(); }
  const std::uint8_t* Data() const { return pixels_.Data(); }
  // The rows as the encoder reads them, in place.
  PictureRows Rows() const;

 private:
  int width_;
  int height_;
  std::size_t stride_;
  PictureMemory pixels_;
};

}  // namespace trevask
