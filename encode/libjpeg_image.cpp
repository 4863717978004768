#include "encode/libjpeg_image.h"

#include "encode/jpeg_encoder.h"
#include "platform/errors.h"

namespace trevask {
void LibjpegImage::Assign(const CaptureBitmap& picture) {
  picture_ = &picture;
  encoded_.reset();
}

void LibjpegImage::SaveToFile(const std::string& path) {
  if (progressive_) throw EJPEG("Progressive encoding is not supported");
  const std::unique_ptr<OutputFile> file = files_.OpenOutputFile(path);
  try {
    // With no picture there is nothing to encode: the file gets no bytes.
    if (!encoded_) encoded_ = picture_ != nullptr ? EncodeJpeg(*picture_, quality_) : EncodedData{};
    file->ReplaceContents(encoded_->Bytes());
  } catch (...) {
    file->Discard();
    throw;
  }
}

}  // namespace trevask
