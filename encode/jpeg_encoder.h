// Baseline JFIF encoding with libjpeg.
#pragma once

#include <cstdint>

#include "encode/encoded_data.h"
#include "interfaces/capture_bitmap.h"

namespace trevask {

// Encodes `picture` as a baseline JFIF file at `quality` (1 to 100): YCbCr
// with 2x2-subsampled chroma, the standard tables scaled by the quality,
// standard Huffman tables, one sequential scan. A picture with no width or
// height gives no bytes and no error; its 24-bit copy is then not made.
// Raises EJPEG "JPEG error #<code>" when libjpeg fails (for instance above
// 65500 pixels a side), EStreamError when the encoded data cannot grow, and
// whatever MakeRgb24Copy raises.
// With `threads` above 1, a picture big enough to gain is encoded in bands
// on up to that many threads, into the same bytes.
EncodedData EncodeJpeg(const CaptureBitmap& picture, std::uint8_t quality, int threads = 1);

// The same for rows already in blue, green, red order (EncodeJpeg hands it
// the picture's 24-bit copy). Rows must be at least 1 x 1.
EncodedData EncodeRgb24(const Rgb24Copy& rows, std::uint8_t quality, int threads = 1);

}  // namespace trevask
