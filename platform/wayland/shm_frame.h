// A frame in shared memory that a Wayland compositor copies an output into,
// whichever screen copy protocol asks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "interfaces/screen.h"
#include "platform/wayland/wayland_handles.h"

namespace trevask {

// The memory and the wl_buffer over it, in a format, size and stride that
// the compositor described or accepts.
class ShmFrame {
 public:
  struct Layout {
    std::uint32_t format = 0;  // a wl_shm format Trevask reads
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;  // bytes from one row to the next
  };

  // Raises EScreenUnavailable when the layout is not one of a format
  // Trevask reads, or cannot hold a picture; EOutOfResources when the
  // memory cannot be had.
  ShmFrame(wl_shm* shm, const Layout& layout);
  ~ShmFrame();
  ShmFrame(const ShmFrame&) = delete;
  ShmFrame& operator=(const ShmFrame&) = delete;

  wl_buffer* Buffer() const { return buffer_.get(); }
  const Layout& Shape() const { return layout_; }

  // Once the compositor has filled it: the picture upright after
  // `transform` is undone, rows bottom first when `bottom_up`. The buffer
  // is released; the memory goes with the frame.
  ScreenFrame Picture(FrameTransform transform, bool bottom_up) &&;

 private:
  class Memory;
  Layout layout_;
  std::unique_ptr<Memory> memory_;
  WaylandObject<wl_buffer> buffer_;
};

// The picture's transform for an output transform (wl_output.transform).
FrameTransform FrameTransformOf(std::uint32_t output_transform) noexcept;

}  // namespace trevask
