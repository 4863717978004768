#include "platform/portal/png_frame.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "interfaces/errors.h"
#include "interfaces/picture_memory.h"
#include "platform/posix/system_error.h"

namespace trevask {
namespace {

// Picture memory (huge pages where the system gives them): the decoded rows
// land in a few large pages instead of faulting in 4 KiB at a time.
class DecodedPicture final : public FrameMemory {
 public:
  explicit DecodedPicture(std::size_t size) : bytes_(size) {
    if (bytes_.Missing()) throw EOutOfResources("No memory for the desktop portal's picture");
  }
  std::uint8_t* Data() { return bytes_.Data(); }

 private:
  PictureMemory bytes_;
};

struct FileCloser {
  // Only read from: closing it cannot lose anything.
  void operator()(std::FILE* file) const { static_cast<void>(std::fclose(file)); }
};

// libpng's simplified reader keeps its own error handling (its longjmp never
// leaves libpng) and reports a failure by its return value.
class PngReader {
 public:
  PngReader() { image_.version = PNG_IMAGE_VERSION; }
  ~PngReader() { png_image_free(&image_); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  png_image& Image() { return image_; }

 private:
  png_image image_{};
};

}  // namespace

ScreenFrame ReadPngPart(int fd, const std::string& name, const PartOfPicture& where) {
  const int own_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::unique_ptr<std::FILE, FileCloser> file(own_fd >= 0 ? ::fdopen(own_fd, "rb") : nullptr);
  if (!file) {
    const int error = errno;
    if (own_fd >= 0) ::close(own_fd);
    throw EScreenUnavailable("Cannot read " + name + ": " + SystemErrorMessage(error));
  }
  PngReader reader;
  png_image& image = reader.Image();
  if (png_image_begin_read_from_stdio(&image, file.get()) == 0) {
    throw EScreenUnavailable(name + " is not a PNG picture: " + image.message);
  }
  if (static_cast<long long>(image.width) != where.picture_width ||
      static_cast<long long>(image.height) != where.picture_height) {
    throw EScreenUnavailable(name + " is " + std::to_string(image.width) + "x" +
                             std::to_string(image.height) + ", not the desktop's " +
                             std::to_string(where.picture_width) + "x" +
                             std::to_string(where.picture_height));
  }
  if (where.x < 0 || where.y < 0 || where.width <= 0 || where.height <= 0 ||
      where.x + where.width > where.picture_width ||
      where.y + where.height > where.picture_height) {
    throw EScreenUnavailable("The monitor lies outside " + name);
  }
  // Blue, green, red as the conversion reads them fastest; the alpha
  // channel, where there is one, stays as a fourth byte rather than being
  // taken out (which libpng would do by blending it into a background).
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
  const std::size_t pixel_bytes = alpha ? 4 : 3;
  const std::size_t row_bytes = pixel_bytes * image.width;
  auto decoded = std::make_unique<DecodedPicture>(row_bytes * image.height);
  if (png_image_finish_read(&image, nullptr, decoded->Data(), static_cast<png_int_32>(row_bytes),
                            nullptr) == 0) {
    throw EScreenUnavailable(name + " cannot be decoded: " + image.message);
  }

  ScreenFrame frame;
  frame.width = where.width;
  frame.height = where.height;
  frame.stride = static_cast<std::ptrdiff_t>(row_bytes);
  frame.format = PixelFormat{.bits_per_pixel = static_cast<int>(pixel_bytes * 8),
                             .red_mask = 0xFF0000,
                             .green_mask = 0x00FF00,
                             .blue_mask = 0x0000FF,
                             .most_significant_byte_first = false};
  frame.pixels = decoded->Data() + static_cast<std::size_t>(where.y) * row_bytes +
                 static_cast<std::size_t>(where.x) * pixel_bytes;
  frame.memory = std::move(decoded);
  return frame;
}

}  // namespace trevask
