// The JPEG picture object: holds the encoder's settings, takes a picture and
// saves it to a file.
#pragma once

#include <cstdint>
#include <string>

namespace trevask {

class CaptureBitmap;

class JpegImage {
 public:
  virtual ~JpegImage() = default;
  virtual void SetQuality(std::uint8_t quality) = 0;  // 1 to 100
  virtual void SetProgressiveEncoding(bool progressive) = 0;
  // Takes `picture` to encode; it shares the picture's pixels and never
  // writes to them, so `picture` must outlive the save.
  virtual void Assign(const CaptureBitmap& picture) = 0;
  // Encodes the picture afresh and writes it to the file at `path`. Raises
  // on any failure of the encoding or the file.
  virtual void SaveToFile(const std::string& path) = 0;
  // Opens (or creates) the file at `path` as SaveToFile would, raising as it
  // would when it cannot, and leaves it as it was: so that a path that
  // cannot be written fails a run at once, not after a wait.
  virtual void CheckFile(const std::string& path) = 0;
  // Encodes the picture afresh and writes it, whole, to standard output.
  // Raises on any failure of the encoding or the write; nothing is written
  // when the encoding fails.
  virtual void SaveToStandardOutput() = 0;
};

}  // namespace trevask
