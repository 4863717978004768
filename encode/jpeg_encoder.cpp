/*
 * Codes a picture's rows as a JPEG, in bands when BandsFor gives a count above 0, and in one pass
 * on a single compressor when it gives none or the bands cannot be joined.
 */
#include "encode/jpeg_encoder.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "encode/banded_encoder.h"
#include "encode/libjpeg_compressor.h"

namespace trevask {

EncodedData EncodeJpeg(const CaptureBitmap& picture, std::uint8_t quality, int threads) {
  if (picture.Width() <= 0 || picture.Height() <= 0) return {};
  return EncodeRows(picture.Rows(), quality, threads);
}

EncodedData EncodeRows(const PictureRows& rows, std::uint8_t quality, int threads) {
  if (const int bands = BandsFor(rows.width, rows.height, threads); bands > 0) {
    if (std::optional<EncodedData> data = EncodeInBands(rows, quality, bands, threads)) {
      // EncodedData owns its bytes through a unique_ptr and cannot be copied, so it is moved out
      // of the optional.
      return std::move(*data);
    }
  }
  // Declared before the compressor, the data and the reader are destroyed after it.
  EncodedData data;
  RowReader reader(rows);
  Compressor compressor;
  if (CreateCompressor(compressor, data) != 0) RaiseLibraryError(compressor);
  // Each side is widened before multiplying: 65500 x 65500 is 4,290,250,000, more than a 32-bit
  // int holds.
  ReserveForPicture(data,
                    static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(rows.height));
  if (Compress(compressor, reader, 0, rows.height, quality) != 0) RaiseLibraryError(compressor);
  return data;
}

}  // namespace trevask
