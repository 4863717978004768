#include "encode/libjpeg_image.h"

#include "encode/jpeg_encoder.h"
#include "platform/errors.h"

namespace trevask {
namespace {

// Stands for "no picture": encodes to no bytes.
class EmptyPicture final : public CaptureBitmap {
 public:
  int Width() const override { return 0; }
  int Height() const override { return 0; }
  void SetSize(ScreenDC& /*screen*/, int /*width*/, int /*height*/) override {}
  void CopyFromScreen(ScreenDC& /*screen*/, int /*width*/, int /*height*/) override {}
  Rgb24Copy MakeRgb24Copy() const override { return {0, 0}; }
};

}  // namespace

void LibjpegImage::Assign(const CaptureBitmap& picture) {
  picture_ = &picture;
  encoded_.reset();
}

void LibjpegImage::SaveToFile(const std::string& path) {
  if (progressive_) throw EJPEG("Progressive encoding is not supported");
  const std::unique_ptr<OutputFile> file = files_.OpenOutputFile(path);
  try {
    if (!encoded_) {
      static const EmptyPicture kNoPicture;
      encoded_ = EncodeJpeg(picture_ != nullptr ? *picture_ : kNoPicture, quality_);
    }
    file->ReplaceContents(encoded_->Bytes());
  } catch (...) {
    file->Discard();
    throw;
  }
}

}  // namespace trevask
