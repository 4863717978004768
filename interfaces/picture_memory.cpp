/*
 * Takes large pictures from an aligned mapping on Linux and everything else from the heap. The
 * deleter's mapped_size records which, so that release matches allocation.
 */
#include "interfaces/picture_memory.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace trevask {
namespace {

#if defined(__linux__)
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A mapping of `size` bytes, a multiple of kHugePage, aligned to one, since
// only aligned 2 MiB blocks can be huge pages.
std::uint8_t* MapHugePages(std::size_t size) {
  // One huge page extra guarantees an aligned start within the mapping. Mapped at 5 MiB, head is 1
  // MiB, the block starts at 6 MiB, and the last 1 MiB is returned.
  void* mapped =
      mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::uint8_t*>(mapped);
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(start) % kHugePage;
  const std::size_t head = misalignment == 0 ? 0 : kHugePage - misalignment;
  if (head != 0) munmap(start, head);
  // Never a zero length, since head is always less than kHugePage.
  munmap(start + head + size, kHugePage - head);
  static_cast<void>(madvise(start + head, size, MADV_HUGEPAGE));  // advice only
  return start + head;
}
#endif

}  // namespace

void ReleasePictureMemory::operator()(std::uint8_t* pixels) const {
#if defined(__linux__)
  if (mapped_size != 0) {
    munmap(pixels, mapped_size);
    return;
  }
#endif
  delete[] pixels;
}

PictureMemory::PictureMemory(std::size_t size) noexcept {
  // A size of zero leaves the pointer null without counting as missing.
  if (size == 0) return;
#if defined(__linux__)
  if (size >= kHugePage) {
    // Rounds up to whole huge pages: 5 MiB becomes 6 MiB.
    const std::size_t mapped_size = (size + kHugePage - 1) / kHugePage * kHugePage;
    if (std::uint8_t* mapped = MapHugePages(mapped_size)) {
      pixels_ = {mapped, ReleasePictureMemory{mapped_size}};
      return;
    }
  }
#endif
  // Also reached when the mapping fails; nothrow because this constructor is noexcept.
  pixels_.reset(new (std::nothrow) std::uint8_t[size]);
  missing_ = !pixels_;
}

}  // namespace trevask
