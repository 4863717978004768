#include "encode/libjpeg_image.h"

#include <memory>

#include "encode/encoded_data.h"
#include "encode/jpeg_encoder.h"
#include "interfaces/errors.h"

namespace trevask {

void LibjpegImage::Assign(const CaptureBitmap& picture) { picture_ = &picture; }

void LibjpegImage::SaveToFile(const std::string& path) {
  if (progressive_) throw EJPEG("Progressive encoding is not supported");
  EncodeInto(*Open(path));
}

void LibjpegImage::CheckFile(const std::string& path) {
  const std::unique_ptr<OutputFile> file = Open(path);
  if (file->IsRegularFile() && file->WasCreated()) file->Remove();
}

std::unique_ptr<OutputFile> LibjpegImage::Open(const std::string& path) {
  try {
    return files_.OpenOutputFile(path);
  } catch (const EFCreateError& error) {
    // The path, then the system's reason.
    throw EFCreateError("Cannot create file " + path + ": " + error.Message());
  }
}

void LibjpegImage::SaveToStandardOutput() {
  if (progressive_) throw EJPEG("Progressive encoding is not supported");
  EncodeInto(*files_.OpenStandardOutput());
}

void LibjpegImage::EncodeInto(OutputFile& file) {
  try {
    // With no picture there is nothing to encode: the file gets no bytes.
    const EncodedData encoded =
        picture_ != nullptr ? EncodeJpeg(*picture_, quality_, threads_) : EncodedData{};
    file.ReplaceContents(encoded.Bytes());
  } catch (...) {
    // What was there before stays; what this save made or half-made goes,
    // but never a device or a pipe.
    if (file.IsRegularFile() && (file.WasCreated() || file.WasChanged())) file.Remove();
    throw;
  }
}

}  // namespace trevask
