// The JPEG picture object that Trevask saves with.
#pragma once

#include <memory>
#include <string>

#include "encode/jpeg_image.h"
#include "interfaces/file_system.h"

namespace trevask {

class LibjpegImage final : public JpegImage {
 public:
  // Progressive encoding is off, and there is no picture until one is
  // assigned. The encoding may spread over up to `threads` threads.
  explicit LibjpegImage(FileSystem& files, int threads = 1) : files_(files), threads_(threads) {}

  void SetQuality(std::uint8_t quality) override { quality_ = quality; }
  // Only sequential encoding is built (a file every decoder reads); a save
  // with progressive encoding on raises EJPEG.
  void SetProgressiveEncoding(bool progressive) override { progressive_ = progressive; }
  void Assign(const CaptureBitmap& picture) override;
  // Opens (or creates) the file first, raising EFCreateError "Cannot create
  // file <path>" before any encoding when it cannot; encodes; then replaces
  // the file's contents in one write. An existing file keeps its contents
  // when the encoding fails. A file that this save created, or changed and
  // could not finish, is removed (regular files only, never a device) before
  // the failure is raised.
  void SaveToFile(const std::string& path) override;
  void CheckFile(const std::string& path) override;
  // Encodes, then writes the whole picture at once (FileSystem's
  // OpenStandardOutput).
  void SaveToStandardOutput() override;

 private:
  // Encodes into `file`, which the save opened, and cleans up after a
  // failure as SaveToFile says.
  void EncodeInto(OutputFile& file);
  std::unique_ptr<OutputFile> Open(const std::string& path);

  FileSystem& files_;
  int threads_;
  std::uint8_t quality_ = 75;
  bool progressive_ = false;
  const CaptureBitmap* picture_ = nullptr;
};

}  // namespace trevask
