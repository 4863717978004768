#include "encode/jpeg_encoder.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "encode/banded_encoder.h"
#include "encode/libjpeg_compressor.h"

namespace trevask {

EncodedData EncodeJpeg(const CaptureBitmap& picture, std::uint8_t quality, int threads) {
  if (picture.Width() <= 0 || picture.Height() <= 0) return {};
  // The copy lives until the encoding has ended, failed or not.
  const Rgb24Copy rows = picture.MakeRgb24Copy();
  return EncodeRgb24(rows, quality, threads);
}

EncodedData EncodeRgb24(const Rgb24Copy& rows, std::uint8_t quality, int threads) {
  if (const int bands = BandsFor(rows.Width(), rows.Height(), threads); bands > 0) {
    if (std::optional<EncodedData> data = EncodeInBands(rows, quality, bands, threads)) {
      return std::move(*data);
    }
  }
  EncodedData data;
  Compressor compressor;
  if (CreateCompressor(compressor, data) != 0) RaiseLibraryError(compressor);
  ReserveForPicture(
      data, static_cast<std::size_t>(rows.Width()) * static_cast<std::size_t>(rows.Height()));
  if (Compress(compressor, rows, 0, rows.Height(), quality) != 0) RaiseLibraryError(compressor);
  return data;
}

}  // namespace trevask
