// Baseline JFIF encoding with libjpeg.
#pragma once

#include <cstdint>

#include "encode/encoded_data.h"
#include "interfaces/capture_bitmap.h"
#include "interfaces/picture_rows.h"

namespace trevask {

// Encodes `picture` as a baseline JFIF file at `quality` (1 to 100): YCbCr
// with 2x2-subsampled chroma, the standard tables scaled by the quality,
// standard Huffman tables, one sequential scan. A picture with no width or
// height gives no bytes and no error; its rows are then not read.
// Raises EJPEG "JPEG error #<code>" when libjpeg fails (for instance above
// 65500 pixels a side), EStreamError when the encoded data cannot grow, and
// EOutOfResources when the memory for rows to convert cannot be had.
// With `threads` above 1, a picture big enough to gain is encoded in bands
// on up to that many threads, into the same bytes.
EncodedData EncodeJpeg(const CaptureBitmap& picture, std::uint8_t quality, int threads = 1);

// The same for a picture's rows, at least 1 x 1.
EncodedData EncodeRows(const PictureRows& rows, std::uint8_t quality, int threads = 1);

}  // namespace trevask
