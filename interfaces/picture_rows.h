// The captured picture's rows, as the encoder reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace trevask {

// How a row's bytes hold its pixels, in memory order: the layouts the JPEG
// library reads as they are, whatever the fourth byte holds.
enum class RowLayout { kBgr, kRgb, kBgrx, kRgbx, kXbgr, kXrgb };

// Bytes a pixel in `layout`: 3 or 4.
int BytesPerPixel(RowLayout layout);

// Writes `count` rows of a picture from row `first` into `out`, packed,
// blue, green, red.
using ConvertRows = std::function<void(int first, int count, std::uint8_t* out)>;

// The rows of a picture that is still being read, top to bottom, while
// those already in can be read.
class ArrivingRows {
 public:
  virtual ~ArrivingRows() = default;
  // Returns once the first `rows` stored rows are in. Raises the reading's
  // own error when it failed; then no more rows come.
  virtual void WaitFor(int rows) const = 0;
};

// A view of a picture's pixels: it owns nothing, and the picture must
// outlive it. Where the library can read the picture's own rows, they are
// read where they lie, with no copy: row y at `pixels + y * stride`, in
// `layout`. Otherwise `pixels` is null, and `convert` makes them, a few
// rows at a time, into memory of the reader's own (in kBgr). With
// `arriving`, the rows are still coming: none may be read before it says so.
struct PictureRows {
  int width = 0;
  int height = 0;
  const std::uint8_t* pixels = nullptr;
  std::ptrdiff_t stride = 0;
  RowLayout layout = RowLayout::kBgr;
  ConvertRows convert;
  const ArrivingRows* arriving = nullptr;
};

}  // namespace trevask
