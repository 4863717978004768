#include "capture/pixel_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <tuple>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace trevask {
namespace {

// One channel of a pixel: where its bits lie, and a table from its value
// (narrowed to at most eight bits) to a full-range byte.
class Channel {
 public:
  explicit Channel(std::uint32_t mask)
      : shift_(static_cast<unsigned>(std::countr_zero(mask))),
        bits_(static_cast<unsigned>(std::popcount(mask))) {
    if (bits_ > 8) {
      // Keep the top eight bits of a wide channel.
      shift_ += bits_ - 8;
      bits_ = 8;
    }
    const std::uint32_t max = (1U << bits_) - 1;
    for (std::uint32_t value = 0; value <= max; ++value) {
      table_[value] = static_cast<std::uint8_t>((value * 255 + max / 2) / max);
    }
  }

  std::uint8_t Read(std::uint32_t pixel) const {
    return table_[(pixel >> shift_) & ((1U << bits_) - 1)];
  }

 private:
  unsigned shift_;
  unsigned bits_;
  std::array<std::uint8_t, 256> table_{};
};

bool IsContiguous(std::uint32_t mask) {
  return mask != 0 && std::has_single_bit((mask >> std::countr_zero(mask)) + 1);
}

// Rows of a picture `width` pixels wide.
struct RowRange {
  std::size_t width;
  int first;
  int count;
};

template <int kBytes, bool kMsbFirst>
std::uint32_t ReadPixel(const std::uint8_t* bytes) {
  std::uint32_t pixel = 0;
  for (int i = 0; i < kBytes; ++i) {
    const std::uint32_t byte = bytes[kMsbFirst ? i : kBytes - 1 - i];
    pixel = pixel << 8 | byte;
  }
  return pixel;
}

// Any format, channel by channel through the tables. Row `row` of the
// picture starts at pixels + row * stride, and each next pixel of it lies
// `step` bytes on (kBytes where the rows are stored upright). Rows `first`
// to `first + count` go to `out`, packed.
template <int kBytes, bool kMsbFirst>
void ConvertThroughTables(const std::uint8_t* pixels, std::ptrdiff_t stride, std::ptrdiff_t step,
                          const PixelFormat& format, const RowRange& rows, std::uint8_t* out) {
  const Channel red(format.red_mask);
  const Channel green(format.green_mask);
  const Channel blue(format.blue_mask);
  std::uint8_t* to = out;
  for (int row = rows.first; row < rows.first + rows.count; ++row) {
    const std::uint8_t* in = pixels + stride * row;
    for (std::size_t x = 0; x < rows.width; ++x, in += step, to += 3) {
      const std::uint32_t pixel = ReadPixel<kBytes, kMsbFirst>(in);
      to[0] = blue.Read(pixel);
      to[1] = green.Read(pixel);
      to[2] = red.Read(pixel);
    }
  }
}

template <int kBytes>
void ConvertThroughTables(const std::uint8_t* pixels, std::ptrdiff_t stride, std::ptrdiff_t step,
                          const PixelFormat& format, const RowRange& rows, std::uint8_t* out) {
  if (format.most_significant_byte_first) {
    ConvertThroughTables<kBytes, true>(pixels, stride, step, format, rows, out);
  } else {
    ConvertThroughTables<kBytes, false>(pixels, stride, step, format, rows, out);
  }
}

void ConvertThroughTables(const std::uint8_t* pixels, std::ptrdiff_t stride, std::ptrdiff_t step,
                          const PixelFormat& format, const RowRange& rows, std::uint8_t* out) {
  switch (format.bits_per_pixel / 8) {
    case 2:
      ConvertThroughTables<2>(pixels, stride, step, format, rows, out);
      break;
    case 3:
      ConvertThroughTables<3>(pixels, stride, step, format, rows, out);
      break;
    default:
      ConvertThroughTables<4>(pixels, stride, step, format, rows, out);
      break;
  }
}

// Drops the fourth byte of each 32-bit pixel of one row.
void PackBgrxRow(const std::uint8_t* in, std::uint8_t* to, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x, in += 4, to += 3) {
    to[0] = in[0];
    to[1] = in[1];
    to[2] = in[2];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same with SSSE3, four pixels a shuffle. Each store writes 16 bytes of
// which 12 count; the 4 after them are overwritten by the next store, so the
// vector loop stops while at least two pixels remain for the plain loop.
__attribute__((target("ssse3"))) void PackBgrxRowSsse3(const std::uint8_t* in, std::uint8_t* to,
                                                       std::size_t width) {
  const __m128i keep_bgr = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  std::size_t x = 0;
  for (; x + 6 <= width; x += 4, in += 16, to += 12) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(pixels, keep_bgr));
  }
  PackBgrxRow(in, to, width - x);
}

const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
#endif

bool IsEightBitBgr(const PixelFormat& format) {
  return format.red_mask == 0xFF0000 && format.green_mask == 0x00FF00 &&
         format.blue_mask == 0x0000FF && !format.most_significant_byte_first;
}

void ConvertRowsToBgr24(const std::uint8_t* pixels, std::ptrdiff_t stride,
                        const PixelFormat& format, const RowRange& rows, std::uint8_t* out) {
  const int bytes_per_pixel = format.bits_per_pixel / 8;
  if (!IsEightBitBgr(format)) {
    ConvertThroughTables(pixels, stride, bytes_per_pixel, format, rows, out);
    return;
  }
  // The common case: blue, green, red already in the first three bytes.
  std::uint8_t* to = out;
  for (int row = rows.first; row < rows.first + rows.count; ++row, to += rows.width * 3) {
    const std::uint8_t* in = pixels + stride * row;
    if (bytes_per_pixel == 3) {
      std::memcpy(to, in, rows.width * 3);
      continue;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHasSsse3) {
      PackBgrxRowSsse3(in, to, rows.width);
      continue;
    }
#endif
    PackBgrxRow(in, to, rows.width);
  }
}

}  // namespace

bool IsConvertible(const PixelFormat& format) {
  const int bits = format.bits_per_pixel;
  if (bits != 16 && bits != 24 && bits != 32) return false;
  const std::uint32_t fits = bits == 32 ? 0xFFFFFFFFU : (1U << bits) - 1;
  return std::ranges::all_of(
      std::array{format.red_mask, format.green_mask, format.blue_mask},
      [fits](std::uint32_t mask) { return IsContiguous(mask) && (mask & ~fits) == 0; });
}

std::optional<RowLayout> ReadableLayout(const ScreenFrame& frame) {
  const PixelFormat& format = frame.format;
  const int bytes = format.bits_per_pixel / 8;
  if (frame.transform != FrameTransform::kNormal || (bytes != 3 && bytes != 4)) return {};
  // Where in memory each channel's byte lies; none for a channel that is not
  // one whole byte.
  const auto byte_of = [&](std::uint32_t mask) -> int {
    const int shift = std::countr_zero(mask);
    if (mask == 0 || shift % 8 != 0 || mask >> shift != 0xFF || shift / 8 >= bytes) return -1;
    return format.most_significant_byte_first ? bytes - 1 - shift / 8 : shift / 8;
  };
  const std::array at{byte_of(format.blue_mask), byte_of(format.green_mask),
                      byte_of(format.red_mask)};
  // Bytes a pixel, where blue, green and red lie, and the layout that is.
  using Known = std::tuple<int, std::array<int, 3>, RowLayout>;
  constexpr std::array<Known, 6> kKnown{{{3, {0, 1, 2}, RowLayout::kBgr},
                                         {3, {2, 1, 0}, RowLayout::kRgb},
                                         {4, {0, 1, 2}, RowLayout::kBgrx},
                                         {4, {2, 1, 0}, RowLayout::kRgbx},
                                         {4, {1, 2, 3}, RowLayout::kXbgr},
                                         {4, {3, 2, 1}, RowLayout::kXrgb}}};
  const auto* const known = std::ranges::find_if(
      kKnown, [&](const Known& k) { return std::get<0>(k) == bytes && std::get<1>(k) == at; });
  if (known == kKnown.end()) return {};
  return std::get<2>(*known);
}

void ConvertToBgr24(const std::uint8_t* pixels, std::ptrdiff_t stride, const PixelFormat& format,
                    Rgb24Copy& out) {
  ConvertRowsToBgr24(pixels, stride, format,
                     {static_cast<std::size_t>(out.Width()), 0, out.Height()}, out.Data());
}

void ConvertFrameRows(const ScreenFrame& frame, int first, int count, std::uint8_t* out) {
  const RowRange rows{static_cast<std::size_t>(frame.width), first, count};
  if (frame.transform == FrameTransform::kNormal) {
    ConvertRowsToBgr24(frame.pixels, frame.stride, frame.format, rows, out);
    return;
  }
  // Where the upright picture's corner pixels lie in the stored rows, and
  // which way its rows and pixels run there. The stored rows hold the
  // upright picture after the transform, so each transform is undone by
  // reading the stored rows in the order it turned them to.
  const std::ptrdiff_t bytes = frame.format.bits_per_pixel / 8;
  const std::ptrdiff_t right = frame.width - 1;
  const std::ptrdiff_t bottom = frame.height - 1;
  std::ptrdiff_t column = 0;  // the stored pixel that holds the upright (0, 0)
  std::ptrdiff_t row = 0;
  std::ptrdiff_t next_row = 0;    // bytes from the upright (0, y) to (0, y + 1)
  std::ptrdiff_t next_pixel = 0;  // bytes from the upright (x, y) to (x + 1, y)
  switch (frame.transform) {
    case FrameTransform::kNormal:
      next_row = frame.stride, next_pixel = bytes;
      break;
    case FrameTransform::k90:  // stored (y, right - x)
      row = right, next_row = bytes, next_pixel = -frame.stride;
      break;
    case FrameTransform::k180:  // stored (right - x, bottom - y)
      column = right, row = bottom, next_row = -frame.stride, next_pixel = -bytes;
      break;
    case FrameTransform::k270:  // stored (bottom - y, x)
      column = bottom, next_row = -bytes, next_pixel = frame.stride;
      break;
    case FrameTransform::kFlipped:  // stored (right - x, y)
      column = right, next_row = frame.stride, next_pixel = -bytes;
      break;
    case FrameTransform::kFlipped90:  // stored (y, x)
      next_row = bytes, next_pixel = frame.stride;
      break;
    case FrameTransform::kFlipped180:  // stored (x, bottom - y)
      row = bottom, next_row = -frame.stride, next_pixel = bytes;
      break;
    case FrameTransform::kFlipped270:  // stored (bottom - y, right - x)
      column = bottom, row = right, next_row = -bytes, next_pixel = -frame.stride;
      break;
  }
  ConvertThroughTables(frame.pixels + row * frame.stride + column * bytes, next_row, next_pixel,
                       frame.format, rows, out);
}

void ConvertFrameToBgr24(const ScreenFrame& frame, Rgb24Copy& out) {
  ConvertFrameRows(frame, 0, frame.height, out.Data());
}

}  // namespace trevask
