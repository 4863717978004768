/*
 * Builds the bitmap and the encoder that platforms share, giving the encoder the platform's file
 * system and its processor count.
 */
#include "app/platform.h"

#include "capture/screen_bitmap.h"
#include "encode/libjpeg_image.h"

namespace trevask {

std::unique_ptr<CaptureBitmap> SystemPlatform::CreateCaptureBitmap() {
  return std::make_unique<ScreenBitmap>();
}

std::unique_ptr<JpegImage> SystemPlatform::CreateJpegImage() {
  return std::make_unique<LibjpegImage>(files_, UsableProcessors());
}

}  // namespace trevask
