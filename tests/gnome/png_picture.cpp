#include "gnome/png_picture.h"

#include <png.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace trevask::testing {

TestPicture ReadPng(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    throw std::runtime_error("cannot read " + path + ": " + image.message);
  }
  // RGBA keeps libpng from blending the alpha channel into some background.
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> rgba(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) {
    const std::string message = image.message;
    png_image_free(&image);
    throw std::runtime_error("cannot decode " + path + ": " + message);
  }
  TestPicture picture{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  picture.pixels.resize(rgba.size() / 4);
  // Plain arrays, with no call per pixel: the sanitizer build runs this
  // unoptimised over pictures of millions of pixels.
  const png_byte* from = rgba.data();
  Rgb* to = picture.pixels.data();
  for (std::size_t i = 0; i < picture.pixels.size(); ++i, from += 4)
    to[i] = {from[0], from[1], from[2]};
  return picture;
}

}  // namespace trevask::testing
