#include "interfaces/rgb24_copy.h"

#include <new>

#include "interfaces/errors.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace trevask {
namespace {

#if defined(__linux__)
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A picture of megabytes is written once from end to end. Asked for as
// transparent huge pages, it takes one page fault per 2 MiB instead of one
// per 4 KiB, and page faults are most of what filling fresh memory costs.
// `size` is a multiple of kHugePage; the mapping is aligned to one, since
// only aligned 2 MiB blocks can be huge pages.
std::uint8_t* MapHugePages(std::size_t size) {
  void* mapped =
      mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::uint8_t*>(mapped);
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(start) % kHugePage;
  const std::size_t head = misalignment == 0 ? 0 : kHugePage - misalignment;
  if (head != 0) munmap(start, head);
  munmap(start + head + size, kHugePage - head);
  static_cast<void>(madvise(start + head, size, MADV_HUGEPAGE));  // advice only
  return start + head;
}
#endif

}  // namespace

void ReleasePixels::operator()(std::uint8_t* pixels) const {
#if defined(__linux__)
  if (mapped_size != 0) {
    munmap(pixels, mapped_size);
    return;
  }
#endif
  delete[] pixels;
}

Rgb24Copy::Rgb24Copy(int width, int height)
    : width_(width), height_(height), stride_(static_cast<std::size_t>(width) * 3) {
  const std::size_t size = stride_ * static_cast<std::size_t>(height);
  if (size == 0) return;
#if defined(__linux__)
  if (size >= kHugePage) {
    const std::size_t mapped_size = (size + kHugePage - 1) / kHugePage * kHugePage;
    if (std::uint8_t* mapped = MapHugePages(mapped_size)) {
      pixels_ = {mapped, ReleasePixels{mapped_size}};
      return;
    }
  }
#endif
  // Left uninitialised: every byte is written by the conversion, and zeroing
  // would only touch each page once more.
  pixels_.reset(new (std::nothrow) std::uint8_t[size]);
  if (!pixels_) throw EOutOfResources("Out of system resources");
}

std::span<std::uint8_t> Rgb24Copy::Row(int row) {
  return {pixels_.get() + stride_ * static_cast<std::size_t>(row),
          static_cast<std::size_t>(width_) * 3};
}

std::span<const std::uint8_t> Rgb24Copy::Row(int row) const {
  return {pixels_.get() + stride_ * static_cast<std::size_t>(row),
          static_cast<std::size_t>(width_) * 3};
}

}  // namespace trevask
