// The JPEG picture object that Trevask saves with.
#pragma once

#include <optional>

#include "encode/encoded_data.h"
#include "encode/jpeg_image.h"
#include "platform/file_system.h"

namespace trevask {

class LibjpegImage final : public JpegImage {
 public:
  // Greyscale and progressive encoding are off, and there is no picture and
  // no encoded data until a picture is assigned and saved.
  explicit LibjpegImage(FileSystem& files) : files_(files) {}

  void SetQuality(std::uint8_t quality) override { quality_ = quality; }
  // Only sequential encoding is built (a file every decoder reads); a save
  // with progressive encoding on raises EJPEG.
  void SetProgressiveEncoding(bool progressive) override { progressive_ = progressive; }
  void Assign(const CaptureBitmap& picture) override;
  // Opens (or creates) the file first, failing before any encoding when it
  // cannot be; encodes; then replaces the file's contents in one write. An
  // existing file keeps its contents when the encoding fails. A file that
  // this save created, or changed and could not finish, is removed (regular
  // files only) before the failure is raised.
  void SaveToFile(const std::string& path) override;

 private:
  FileSystem& files_;
  std::uint8_t quality_ = 75;
  bool progressive_ = false;
  const CaptureBitmap* picture_ = nullptr;
  std::optional<EncodedData> encoded_;
};

}  // namespace trevask
