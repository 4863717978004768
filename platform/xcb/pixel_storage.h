// The memory that holds the captured pixels: shared with the X server when it
// can be, so that the server writes the picture straight into it.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

#include "interfaces/screen.h"

namespace trevask {

// How the server can share memory with Trevask.
struct SharedMemorySupport {
  bool segments = false;      // MIT-SHM present
  bool file_handles = false;  // MIT-SHM 1.2 over a local socket: memfd segments
};

class PixelStorage final : public FrameMemory {
 public:
  // `size` bytes, not yet written: a memfd or SysV segment attached to the
  // server where `shared` allows, else private memory. Raises
  // EOutOfResources with the system's message when no memory can be had.
  PixelStorage(xcb_connection_t* connection, SharedMemorySupport shared, std::size_t size);
  PixelStorage(const PixelStorage&) = delete;
  PixelStorage& operator=(const PixelStorage&) = delete;
  ~PixelStorage() override;

  std::uint8_t* Data() const { return data_; }
  // The server's name for the segment, or 0 when the memory is private.
  // The segment is detached by the server when the connection closes.
  xcb_shm_seg_t Segment() const { return segment_; }

 private:
  enum class Kind { kMappedFile, kSysV, kPrivate };
  bool TryMappedFile(xcb_connection_t* connection);
  bool TrySysV(xcb_connection_t* connection);

  Kind kind_ = Kind::kPrivate;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  xcb_shm_seg_t segment_ = 0;
};

}  // namespace trevask
