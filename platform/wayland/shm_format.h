// The pixel formats of Wayland's shared-memory buffers that Trevask reads.
#pragma once

#include <cstdint>
#include <optional>

#include "interfaces/screen.h"

namespace trevask {

// The format of a wl_shm buffer: XRGB8888, XBGR8888, the 2101010 formats
// and RGB565, with or without alpha (which is left out). Nothing for any
// other, which Trevask does not read rather than guess at.
std::optional<PixelFormat> PixelFormatOfShm(std::uint32_t shm_format) noexcept;

}  // namespace trevask
