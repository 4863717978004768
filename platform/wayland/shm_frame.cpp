/*
 * Gives a Wayland compositor shared memory to draw a frame into, then hands that memory on as a
 * ScreenFrame without copying the pixels. The constructor checks the layout, maps the memory and
 * wraps it in a wl_buffer; the caller has the compositor fill the buffer and then calls Picture.
 * Picture uses the frame up: it destroys the buffer and moves the memory into the result, so it
 * can be called only once.
 */
#include "platform/wayland/shm_frame.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

#include "interfaces/errors.h"
#include "platform/posix/system_error.h"
#include "platform/wayland/shm_format.h"

namespace trevask {
namespace {

[[noreturn]] void RaiseOutOfResources() { throw EOutOfResources(SystemErrorMessage(errno)); }

// The bytes a buffer of `layout` takes; raises when Trevask cannot read it.
std::size_t CheckedSize(const ShmFrame::Layout& layout) {
  const std::optional<PixelFormat> format = PixelFormatOfShm(layout.format);
  if (!format) {
    throw EScreenUnavailable(
        "The Wayland compositor offers the picture in a pixel format Trevask cannot read");
  }
  // Both products are widened before they are multiplied, so with a 64-bit size_t they cannot
  // wrap. A 1920 by 1080 frame of 32-bit pixels needs rows of 7680 bytes, and at that stride takes
  // 8294400 bytes.
  const std::size_t row_bytes = std::size_t{layout.width} * std::size_t(format->bits_per_pixel / 8);
  const std::size_t size = std::size_t{layout.stride} * layout.height;
  // wl_shm takes a pool's size as a signed 32-bit number.
  if (layout.width == 0 || layout.height == 0 || layout.stride < row_bytes ||
      size > std::size_t{std::numeric_limits<std::int32_t>::max()}) {
    throw EScreenUnavailable(
        "The Wayland compositor describes a buffer that cannot hold the frame");
  }
  // Neither height nor stride is zero and their product fits a signed 32-bit number, so each fits
  // one too, as does the width, which is below the stride. The casts in the constructor and in
  // Picture rely on this.
  return size;
}

}  // namespace

// Memory shared with the compositor, mapped once.
class ShmFrame::Memory final : public FrameMemory {
 public:
  explicit Memory(std::size_t size) : size_(size) {
    fd_ = ::memfd_create("trevask-frame", MFD_CLOEXEC);
    // A new memfd is empty; touching a mapping beyond the end of its file raises SIGBUS, so the
    // file gets its full size first.
    if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) RaiseOutOfResources();
    // MAP_SHARED makes what the compositor writes through its own mapping appear here.
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) RaiseOutOfResources();
    data_ = static_cast<std::uint8_t*>(mapped);
  }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  ~Memory() override {
    // The mapping does not depend on the descriptor, which may have been closed long before.
    if (data_ != nullptr) ::munmap(data_, size_);
    CloseFd();
  }

  int Fd() const { return fd_; }
  // Once the compositor holds the pool, the descriptor is no longer needed.
  void CloseFd() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second call do nothing: the destructor calls this again, when the old number may
    // already belong to another open file.
    fd_ = -1;
  }
  const std::uint8_t* Data() const { return data_; }

 private:
  std::size_t size_;
  int fd_ = -1;
  std::uint8_t* data_ = nullptr;
};

ShmFrame::ShmFrame(wl_shm* shm, const Layout& layout)
    : layout_(layout), memory_(std::make_unique<Memory>(CheckedSize(layout))) {
  const auto size = static_cast<std::int32_t>(std::size_t{layout.stride} * layout.height);
  // The buffer keeps the pool's memory on the compositor's side.
  const WaylandObject<wl_shm_pool> pool(wl_shm_create_pool(shm, memory_->Fd(), size));
  buffer_.reset(wl_shm_pool_create_buffer(pool.get(), 0, static_cast<std::int32_t>(layout.width),
                                          static_cast<std::int32_t>(layout.height),
                                          static_cast<std::int32_t>(layout.stride), layout.format));
  // libwayland duplicates the descriptor when it queues the pool request, so ours can be closed
  // even before that request is sent.
  memory_->CloseFd();
}

ShmFrame::~ShmFrame() = default;

ScreenFrame ShmFrame::Picture(FrameTransform transform, bool bottom_up) && {
  buffer_.reset();
  // A quarter turn swaps the sides: a buffer of 1920 by 1080 under k90 becomes a picture of 1080
  // by 1920. The pixels stay as stored, so the stride remains that of the buffer's rows.
  const bool turned = transform == FrameTransform::k90 || transform == FrameTransform::k270 ||
                      transform == FrameTransform::kFlipped90 ||
                      transform == FrameTransform::kFlipped270;
  ScreenFrame result;
  result.width = static_cast<int>(turned ? layout_.height : layout_.width);
  result.height = static_cast<int>(turned ? layout_.width : layout_.height);
  result.stride = static_cast<std::ptrdiff_t>(layout_.stride);
  // Never empty here: the constructor refuses a format that has no PixelFormat.
  result.format = *PixelFormatOfShm(layout_.format);
  result.transform = transform;
  // Taken before memory_ is moved from below. The move changes only the owner, so the pointer
  // stays valid as long as result.memory lives.
  result.pixels = memory_->Data();
  // Uses the buffer's own height, not the turned one. With 1080 rows of 7680 bytes, pixels moves
  // on by 1079 * 7680 = 8286720 bytes and the stride becomes -7680.
  if (bottom_up) {
    // Read the rows from the last one back.
    result.pixels += result.stride * static_cast<std::ptrdiff_t>(layout_.height - 1);
    result.stride = -result.stride;
  }
  result.memory = std::move(memory_);
  return result;
}

FrameTransform FrameTransformOf(std::uint32_t output_transform) noexcept {
  switch (output_transform) {
    case WL_OUTPUT_TRANSFORM_90:
      return FrameTransform::k90;
    case WL_OUTPUT_TRANSFORM_180:
      return FrameTransform::k180;
    case WL_OUTPUT_TRANSFORM_270:
      return FrameTransform::k270;
    case WL_OUTPUT_TRANSFORM_FLIPPED:
      return FrameTransform::kFlipped;
    case WL_OUTPUT_TRANSFORM_FLIPPED_90:
      return FrameTransform::kFlipped90;
    case WL_OUTPUT_TRANSFORM_FLIPPED_180:
      return FrameTransform::kFlipped180;
    case WL_OUTPUT_TRANSFORM_FLIPPED_270:
      return FrameTransform::kFlipped270;
    // Covers the normal transform and also values this switch does not know.
    default:
      return FrameTransform::kNormal;
  }
}

}  // namespace trevask
