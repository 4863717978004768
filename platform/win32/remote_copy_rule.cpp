/*
 * Tests a frame's pixels for black and turns a black copy of whole monitors in a remote session
 * into an explanation, with the cheap conditions checked before the scan.
 */
#include "platform/win32/remote_copy_rule.h"

#include <cstddef>
#include <cstdint>

namespace trevask {

bool IsAllBlack(const ScreenFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0 || frame.pixels == nullptr) return false;
  // With masks covering 0x00FFFFFF, a pixel of 0xFF000000 still counts as black.
  const std::uint32_t colour =
      frame.format.red_mask | frame.format.green_mask | frame.format.blue_mask;
  // 32 bits per pixel make a step of 4 bytes.
  const int bytes = frame.format.bits_per_pixel / 8;
  const auto width = static_cast<std::size_t>(frame.width);
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* pixel = frame.pixels + frame.stride * y;
    for (std::size_t x = 0; x < width; ++x, pixel += bytes) {
      std::uint32_t value = 0;
      for (int i = 0; i < bytes; ++i) {
        // Assembled from the most significant byte down: stored least significant first, the four
        // bytes 00 00 FF 00 are read from index 3 and give 0x00FF0000.
        value = value << 8U | pixel[frame.format.most_significant_byte_first ? i : bytes - 1 - i];
      }
      if ((value & colour) != 0) return false;
    }
  }
  return true;
}

std::string WhyCopyShowsNothing(const ScreenFrame& frame, ScreenCopy copy, bool remote_session) {
  const bool whole_monitors =
      copy == ScreenCopy::kPrimary || copy == ScreenCopy::kMonitor || copy == ScreenCopy::kDesktop;
  if (!remote_session || !whole_monitors || !IsAllBlack(frame)) return {};
  return "The copy came back all black: this Remote Desktop session draws nothing while its "
         "window on the client is minimised. On the client machine the DWORD "
         "RemoteDesktop_SuppressWhenMinimized = 2 under HKCU\\Software\\Microsoft\\Terminal "
         "Server Client keeps it drawing; or hand the session to the console with "
         "tscon <session id> /dest:console instead of minimising";
}

}  // namespace trevask
