#include "platform/posix/posix_platform.h"

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

#include "cli/command_line.h"
#include "encode/libjpeg_image.h"
#include "platform/errors.h"
#include "platform/xcb/xcb_capture_bitmap.h"
#include "platform/xcb/xcb_screen_dc.h"

namespace trevask {
namespace {

// Keeps descriptors 0 to 2 taken. A missing standard output is held by a
// read-only /dev/null, so that every console write still fails (EBADF) as a
// closed one would, while no file opened later can become "standard output".
void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held != fd && held != -1) static_cast<void>(::close(held));
  }
}

std::string FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

PosixPlatform::PosixPlatform(int argc, const char* const* argv)
    : argc_(argc), argv_(argv), console_(STDOUT_FILENO) {
  // Cannot fail for a valid signal; a closed pipe is then EPIPE.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  HoldStandardDescriptors();
}

std::vector<std::string> PosixPlatform::ReadArguments() { return ArgumentsFromArgv(argc_, argv_); }

LocalTime PosixPlatform::GetLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return {.year = static_cast<std::uint16_t>(local.tm_year + 1900),
          .month = static_cast<std::uint16_t>(local.tm_mon + 1),
          .day = static_cast<std::uint16_t>(local.tm_mday),
          .hour = static_cast<std::uint16_t>(local.tm_hour),
          .minute = static_cast<std::uint16_t>(local.tm_min)};
}

std::unique_ptr<CaptureBitmap> PosixPlatform::CreateCaptureBitmap() {
  return std::make_unique<XcbCaptureBitmap>();
}

std::unique_ptr<JpegImage> PosixPlatform::CreateJpegImage() {
  return std::make_unique<LibjpegImage>(files_);
}

std::unique_ptr<ScreenDC> PosixPlatform::GetScreenDC() { return std::make_unique<XcbScreenDC>(); }

CodeLocation PosixPlatform::LocateCode(const void* address) {
  CodeLocation where;
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length > 0) {
    where.module_name = FileNameOf(std::string_view(path, static_cast<std::size_t>(length)));
  } else if (argc_ > 0 && argv_[0] != nullptr) {
    where.module_name = FileNameOf(argv_[0]);
  }
  // The program's own code is statically linked into the executable, the
  // first object the dynamic linker lists; its load address is the base.
  std::uintptr_t base = 0;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
        return 1;
      },
      &base);
  if (address != nullptr) where.offset = reinterpret_cast<std::uintptr_t>(address) - base;
  return where;
}

}  // namespace trevask
