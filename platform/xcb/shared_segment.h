// Memory shared with the X server, which the server writes images into.
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

namespace trevask {

// How the server can share memory with Trevask.
struct SharedMemorySupport {
  bool segments = false;      // MIT-SHM present
  bool file_handles = false;  // MIT-SHM 1.2 over a local socket: memfd segments
};

class SharedSegment {
 public:
  // `size` bytes, not yet written: a memfd segment attached to the server
  // where `shared` allows, else a SysV one; none (Segment() 0) when neither
  // can be had.
  SharedSegment(xcb_connection_t* connection, SharedMemorySupport shared, std::size_t size);
  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;
  ~SharedSegment();

  std::uint8_t* Data() const { return data_; }
  // The server's name for the segment, or 0 when there is none. The
  // segment is detached by the server when the connection closes.
  xcb_shm_seg_t Segment() const { return segment_; }

 private:
  enum class Kind { kNone, kMappedFile, kSysV };
  bool TryMappedFile(xcb_connection_t* connection);
  bool TrySysV(xcb_connection_t* connection);

  Kind kind_ = Kind::kNone;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  xcb_shm_seg_t segment_ = 0;
};

}  // namespace trevask
