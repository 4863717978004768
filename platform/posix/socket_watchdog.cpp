#include "platform/posix/socket_watchdog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace trevask {
namespace {

constexpr int kWatchedDescriptors = 1024;
// New descriptors take the lowest free numbers: those a library opens
// while the watchdog runs lie below this many past the highest open before.
constexpr int kNewDescriptorsRoom = 64;

// What the signal handler reads: set before the timer starts, and only read
// while it runs.
std::bitset<kWatchedDescriptors> open_before;
int watched_up_to = kWatchedDescriptors;
volatile std::sig_atomic_t given_socket = -1;
volatile std::sig_atomic_t fired = 0;
struct sigaction previous_action {};

bool IsSocket(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

// Only async-signal-safe calls: fcntl, fstat, shutdown.
void EndNewSockets(int /*signal*/) {
  fired = 1;
  const int saved_errno = errno;
  for (int fd = 0; fd < watched_up_to; ++fd) {
    const bool watched = fd == given_socket || !open_before[static_cast<std::size_t>(fd)];
    if (watched && ::fcntl(fd, F_GETFD) != -1 && IsSocket(fd)) ::shutdown(fd, SHUT_RDWR);
  }
  errno = saved_errno;
}

// Notes the descriptors open now: from the list the kernel keeps, which
// costs a few calls, or else by asking about each.
void NoteOpenDescriptors() {
  open_before.reset();
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    int highest = -1;
    const int own = ::dirfd(listing);  // in the list, but closed again below
    while (const dirent* entry = ::readdir(listing)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || fd < 0 || fd >= kWatchedDescriptors ||
          fd == own) {
        continue;
      }
      open_before.set(static_cast<std::size_t>(fd));
      highest = std::max(highest, static_cast<int>(fd));
    }
    ::closedir(listing);
    watched_up_to = std::min(kWatchedDescriptors, highest + 1 + kNewDescriptorsRoom);
    return;
  }
  for (int fd = 0; fd < kWatchedDescriptors; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) open_before.set(static_cast<std::size_t>(fd));
  }
  watched_up_to = kWatchedDescriptors;
}

}  // namespace

SocketWatchdog::SocketWatchdog(std::chrono::milliseconds bound, int socket) {
  NoteOpenDescriptors();
  given_socket = socket;
  fired = 0;
  struct sigaction action {};
  action.sa_handler = EndNewSockets;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, &previous_action);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(bound - seconds);
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(seconds.count());
  timer.it_value.tv_usec = static_cast<suseconds_t>(micros.count());
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

SocketWatchdog::~SocketWatchdog() {
  const itimerval stopped{};
  ::setitimer(ITIMER_REAL, &stopped, nullptr);
  ::sigaction(SIGALRM, &previous_action, nullptr);
  given_socket = -1;
}

// One timer serves the whole process, but it is the watchdog that armed it
// that is asked.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
bool SocketWatchdog::Fired() const { return fired != 0; }

}  // namespace trevask
