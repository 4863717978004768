#include "encode/encoded_data.h"

namespace trevask {

bool EncodedData::Reserve(std::size_t extra) noexcept {
  if (capacity_ - size_ >= extra) return true;
  std::size_t capacity = capacity_ == 0 ? extra : capacity_;
  while (capacity - size_ < extra) {
    if (capacity > SIZE_MAX / 2) return false;
    capacity *= 2;
  }
  // realloc, not a vector: growing must neither zero-fill nor throw.
  std::uint8_t* old = data_.release();
  void* grown = std::realloc(old, capacity);
  if (grown == nullptr) {
    data_.reset(old);
    return false;
  }
  data_.reset(static_cast<std::uint8_t*>(grown));
  capacity_ = capacity;
  return true;
}

}  // namespace trevask
