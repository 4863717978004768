#include "platform/posix/fd_console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "interfaces/errors.h"
#include "platform/posix/system_error.h"

namespace trevask {

void FdConsole::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking descriptor inherited from the caller: wait for room
      // rather than report a full pipe as a failure.
      pollfd ready{.fd = fd_, .events = POLLOUT, .revents = 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    throw EInOutError(SystemErrorMessage(errno));
  }
}

}  // namespace trevask
