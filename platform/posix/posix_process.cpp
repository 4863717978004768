#include "platform/posix/posix_process.h"

#include <fcntl.h>
#include <link.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>
#include <string_view>

namespace trevask {
namespace {

std::string FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

void PrepareProcess() {
  // Cannot fail for a valid signal; a closed pipe is then EPIPE.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held != fd && held != -1) static_cast<void>(::close(held));
  }
}

LocalTime ReadLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return {.year = static_cast<std::uint16_t>(local.tm_year + 1900),
          .month = static_cast<std::uint16_t>(local.tm_mon + 1),
          .day = static_cast<std::uint16_t>(local.tm_mday),
          .hour = static_cast<std::uint16_t>(local.tm_hour),
          .minute = static_cast<std::uint16_t>(local.tm_min)};
}

std::string ExecutablePath() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

CodeLocation LocateCode(const void* address, const char* program_name) {
  CodeLocation where;
  if (const std::string path = ExecutablePath(); !path.empty()) {
    where.module_name = FileNameOf(path);
  } else if (program_name != nullptr) {
    where.module_name = FileNameOf(program_name);
  }
  // The program's own code is linked into the executable, the first object
  // the dynamic linker lists; its load address is the base.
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

int UsableProcessors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

}  // namespace trevask
