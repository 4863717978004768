// Memory for a whole picture: megabytes, written once from end to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace trevask {

// Frees picture memory, however it was had.
struct ReleasePictureMemory {
  void operator()(std::uint8_t* pixels) const;
  std::size_t mapped_size = 0;  // non-zero: the pixels are a mapping of this size
};

// `size` bytes, uninitialised (every byte is to be written, and zeroing
// would only touch each page once more). When the memory cannot be had,
// Missing() says so, and the owner raises the error its caller expects.
//
// On Linux a size of megabytes is asked for as transparent huge pages: one
// page fault per 2 MiB instead of one per 4 KiB, and page faults are most of
// what filling fresh memory costs.
class PictureMemory {
 public:
  explicit PictureMemory(std::size_t size) noexcept;

  std::uint8_t* Data() const { return pixels_.get(); }
  bool Missing() const { return missing_; }

 private:
  std::unique_ptr<std::uint8_t[], ReleasePictureMemory> pixels_;
  bool missing_ = false;
};

}  // namespace trevask
