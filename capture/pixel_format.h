// Converting a display's own pixels to blue, green, red bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "interfaces/picture_rows.h"
#include "interfaces/rgb24_copy.h"
#include "interfaces/screen.h"

namespace trevask {

// Whether ConvertToBgr24 can read the format: 16, 24 or 32 bits per pixel and
// three non-empty contiguous masks that fit in the pixel.
bool IsConvertible(const PixelFormat& format);

// Converts rows of `format` pixels (`stride` bytes apart, top row first) into
// `out`, which gives the size. Channels narrower than eight bits are scaled
// to the full 0-255 range (a 5-bit 31 becomes 255); wider ones keep their
// top eight bits. Requires IsConvertible(format).
void ConvertToBgr24(const std::uint8_t* pixels, std::ptrdiff_t stride, const PixelFormat& format,
                    Rgb24Copy& out);

// The layout in which the encoder can read the frame's own rows as they
// lie: upright, 24 or 32 bits a pixel, each channel one whole byte. Nothing
// when the rows must be converted first.
std::optional<RowLayout> ReadableLayout(const ScreenFrame& frame);

// Converts `count` upright rows of the frame from row `first` into `out`,
// packed blue, green, red bytes, undoing its transform. Requires
// IsConvertible(frame.format).
void ConvertFrameRows(const ScreenFrame& frame, int first, int count, std::uint8_t* out);

// Converts the whole frame into `out`, which has the frame's upright size,
// undoing its transform. Requires IsConvertible(frame.format).
void ConvertFrameToBgr24(const ScreenFrame& frame, Rgb24Copy& out);

}  // namespace trevask
