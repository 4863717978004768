// The memory that holds the captured pixels: shared with the X server when it
// can be, so that the server writes the picture straight into it.
#pragma once

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>

namespace trevask {

class XcbScreenDC;

class PixelStorage {
 public:
  PixelStorage() = default;
  // `size` bytes, not yet written: a memfd or SysV segment attached to the
  // server where MIT-SHM allows, else private memory. Raises EOutOfResources with the system's
  // message when no memory can be had at all.
  PixelStorage(XcbScreenDC& screen, std::size_t size);
  PixelStorage(PixelStorage&& other) noexcept;
  PixelStorage& operator=(PixelStorage&& other) noexcept;
  PixelStorage(const PixelStorage&) = delete;
  PixelStorage& operator=(const PixelStorage&) = delete;
  ~PixelStorage();

  std::uint8_t* Data() const { return data_; }
  // The server's name for the segment, or 0 when the memory is private.
  // The segment is detached by the server when the connection closes.
  xcb_shm_seg_t Segment() const { return segment_; }

 private:
  enum class Kind { kNone, kMappedFile, kSysV, kPrivate };
  bool TryMappedFile(xcb_connection_t* connection);
  bool TrySysV(xcb_connection_t* connection);
  void Free() noexcept;

  Kind kind_ = Kind::kNone;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  xcb_shm_seg_t segment_ = 0;
};

}  // namespace trevask
