#include "platform/kwin/qimage_format.h"

#include <bit>

namespace trevask {
namespace {

// QImage's numbering, which KWin sends as it stands.
enum QImageFormat : std::uint32_t {
  kRgb32 = 4,
  kArgb32 = 5,
  kArgb32Premultiplied = 6,
  kRgb16 = 7,
  kRgb555 = 11,
  kRgb888 = 13,
  kRgb444 = 14,
  kArgb4444Premultiplied = 15,
  kRgbx8888 = 16,
  kRgba8888 = 17,
  kRgba8888Premultiplied = 18,
  kBgr30 = 19,
  kA2Bgr30Premultiplied = 20,
  kRgb30 = 21,
  kA2Rgb30Premultiplied = 22,
  kBgr888 = 29,
};

// Most formats are one machine word a pixel, in the machine's byte order
// (KWin runs on the same machine); the 8-bit-a-channel ones whose names
// spell the channels in memory order are bytes in that order whatever the
// machine, which PixelFormat reads as a little-endian word.
constexpr bool kBigEndian = std::endian::native == std::endian::big;

constexpr PixelFormat Word(int bits, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return {.bits_per_pixel = bits,
          .red_mask = red,
          .green_mask = green,
          .blue_mask = blue,
          .most_significant_byte_first = kBigEndian};
}

constexpr PixelFormat Bytes(int bits, std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return {.bits_per_pixel = bits, .red_mask = red, .green_mask = green, .blue_mask = blue};
}

}  // namespace

std::optional<PixelFormat> PixelFormatOfQImage(std::uint32_t qimage_format) {
  switch (qimage_format) {
    case kRgb32:
    case kArgb32:
    case kArgb32Premultiplied:
      return Word(32, 0x00FF0000, 0x0000FF00, 0x000000FF);
    case kRgbx8888:
    case kRgba8888:
    case kRgba8888Premultiplied:
      return Bytes(32, 0x000000FF, 0x0000FF00, 0x00FF0000);
    case kRgb30:
    case kA2Rgb30Premultiplied:
      return Word(32, 0x3FF00000, 0x000FFC00, 0x000003FF);
    case kBgr30:
    case kA2Bgr30Premultiplied:
      return Word(32, 0x000003FF, 0x000FFC00, 0x3FF00000);
    case kRgb888:
      return Bytes(24, 0x0000FF, 0x00FF00, 0xFF0000);
    case kBgr888:
      return Bytes(24, 0xFF0000, 0x00FF00, 0x0000FF);
    case kRgb16:
      return Word(16, 0xF800, 0x07E0, 0x001F);
    case kRgb555:
      return Word(16, 0x7C00, 0x03E0, 0x001F);
    case kRgb444:
    case kArgb4444Premultiplied:
      return Word(16, 0x0F00, 0x00F0, 0x000F);
    default:
      return std::nullopt;
  }
}

}  // namespace trevask
