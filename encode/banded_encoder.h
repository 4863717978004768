// Baseline JPEG encoding spread over several threads, with the very bytes
// of the single-threaded encoder.
//
// Without restart markers, a baseline scan carries only three things from
// one MCU row to the next: each component's DC predictor, the bit position,
// and the 0xFF stuffing; and with 2x2-subsampled chroma and no smoothing,
// the colour conversion, downsampling and DCT of whole MCU rows (16 pixel
// rows) depend on no other rows. So the picture is cut into bands of whole
// MCU rows, each encoded on a libjpeg compressor of its own at once; then
// their entropy-coded bits are joined: each band's first MCU is coded again
// with the DC predictors the band before left, its bits follow at the
// running bit position, stuffed anew, and the whole is padded once.
#pragma once

#include <cstdint>
#include <optional>

#include "encode/encoded_data.h"
#include "interfaces/picture_rows.h"

namespace trevask {

// The file EncodeRows would make of `rows` at `quality`, encoded as `bands`
// bands on up to `threads` threads. Nothing when the bands cannot be joined
// into those bytes (a library whose encoder codes otherwise than the
// standard tables say); the caller then encodes in one piece. Raises as
// EncodeRows does when libjpeg fails in any band.
std::optional<EncodedData> EncodeInBands(const PictureRows& rows, std::uint8_t quality, int bands,
                                         int threads);

// How many bands of whole MCU rows a picture of `height` rows is worth
// cutting into for `threads` threads: none (0) when it is too small to gain.
int BandsFor(int width, int height, int threads);

}  // namespace trevask
