// libpng, loaded the first time a picture from the desktop portal is
// decoded: only the GNOME path reads PNG, and every other run would pay for
// loading libpng and zlib at its start. As with libsystemd, the program is
// not linked against it; these definitions of the three functions it calls
// stand in for the library's and pass each call on to the library's own.
#include <png.h>

#include <cstdio>
#include <cstring>

#include "platform/posix/library_on_demand.h"

namespace {

template <typename Function>
Function* Find(const char* name) {
  return trevask::FindInLibrary<Function>("libpng16.so.16", name);
}

// Fails the read as libpng fails one, saying why in the image's message.
int Missing(png_imagep image) {
  static constexpr char kWhy[] = "libpng16.so.16 cannot be loaded";
  static_assert(sizeof kWhy <= sizeof image->message);
  image->warning_or_error = PNG_IMAGE_ERROR;
  std::memcpy(image->message, kWhy, sizeof kWhy);
  return 0;
}

}  // namespace

extern "C" int png_image_begin_read_from_stdio(png_imagep image, FILE* file) {
  static auto* const found =
      Find<decltype(png_image_begin_read_from_stdio)>("png_image_begin_read_from_stdio");
  return found != nullptr ? found(image, file) : Missing(image);
}

extern "C" int png_image_finish_read(png_imagep image, png_const_colorp background, void* buffer,
                                     png_int_32 row_stride, void* colormap) {
  static auto* const found = Find<decltype(png_image_finish_read)>("png_image_finish_read");
  return found != nullptr ? found(image, background, buffer, row_stride, colormap) : Missing(image);
}

extern "C" void png_image_free(png_imagep image) {
  static auto* const found = Find<decltype(png_image_free)>("png_image_free");
  if (found != nullptr) found(image);
}
