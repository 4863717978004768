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
// would only touch each page once more). Raises EOutOfResources when the
// memory cannot be had.
//
// On Linux a size of megabytes is asked for as transparent huge pages: one
// page fault per 2 MiB instead of one per 4 KiB, and page faults are most of
// what filling fresh memory costs.
class PictureMemory {
 public:
  PictureMemory() = default;
  explicit PictureMemory(std::size_t size);

  std::uint8_t* Data() const { return pixels_.get(); }

 private:
  std::unique_ptr<std::uint8_t[], ReleasePictureMemory> pixels_;
};

}  // namespace trevask
