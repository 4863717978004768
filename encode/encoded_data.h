// The encoded bytes of one picture, grown as the encoder produces them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace trevask {

class EncodedData {
 public:
  std::span<const std::uint8_t> Bytes() const { return {data_.get(), size_}; }
  std::span<std::uint8_t> Bytes() { return {data_.get(), size_}; }
  std::size_t Size() const { return size_; }
  std::size_t Capacity() const { return capacity_; }

  // Room for at least `extra` more bytes after Size(), without touching the
  // memory (untouched pages cost nothing): the capacity doubles until they
  // fit. False when memory cannot be had.
  bool Reserve(std::size_t extra) noexcept;
  // The free room after the bytes written so far.
  std::uint8_t* End() { return data_.get() + size_; }
  std::size_t Free() const { return capacity_ - size_; }
  // Counts `count` more bytes, just written at End(), as data.
  void Commit(std::size_t count) { size_ += count; }

 private:
  struct FreeDeleter {
    void operator()(std::uint8_t* pointer) const { std::free(pointer); }
  };
  std::unique_ptr<std::uint8_t, FreeDeleter> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace trevask
