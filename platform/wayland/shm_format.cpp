/*
 * Turns a wl_shm format code into the pixel size and channel masks needed to read a buffer,
 * through one switch that keeps no state. ShmFrame asks twice with the same code, first to refuse
 * an unreadable layout and later to describe the finished picture.
 */
#include "platform/wayland/shm_format.h"

#include <wayland-client-protocol.h>

namespace trevask {

// wl_shm's formats are little-endian words: the channel masks read a
// pixel's bytes as one number, lowest byte first.
std::optional<PixelFormat> PixelFormatOfShm(std::uint32_t shm_format) noexcept {
  switch (shm_format) {
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888:
      return PixelFormat{.bits_per_pixel = 32,
                         .red_mask = 0x00FF0000,
                         .green_mask = 0x0000FF00,
                         .blue_mask = 0x000000FF};
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
      return PixelFormat{.bits_per_pixel = 32,
                         .red_mask = 0x000000FF,
                         .green_mask = 0x0000FF00,
                         .blue_mask = 0x00FF0000};
    // Ten bits a channel: blue takes bits 0 to 9, green 10 to 19 and red 20 to 29, so the green
    // mask is 0x3FF shifted left by 10, 0x000FFC00. The top two bits are in no mask.
    case WL_SHM_FORMAT_XRGB2101010:
    case WL_SHM_FORMAT_ARGB2101010:
      return PixelFormat{.bits_per_pixel = 32,
                         .red_mask = 0x3FF00000,
                         .green_mask = 0x000FFC00,
                         .blue_mask = 0x000003FF};
    case WL_SHM_FORMAT_XBGR2101010:
    case WL_SHM_FORMAT_ABGR2101010:
      return PixelFormat{.bits_per_pixel = 32,
                         .red_mask = 0x000003FF,
                         .green_mask = 0x000FFC00,
                         .blue_mask = 0x3FF00000};
    case WL_SHM_FORMAT_RGB565:
      return PixelFormat{
          .bits_per_pixel = 16, .red_mask = 0xF800, .green_mask = 0x07E0, .blue_mask = 0x001F};
    default:
      return std::nullopt;
  }
}

}  // namespace trevask
