/*
 * Runs a dbus-daemon as a child process that reports its address through a pipe. The constructor
 * reads that address, and the destructor ends and reaps the child.
 */
#include "dbus/private_bus.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace trevask::testing {

PrivateBus::PrivateBus() {
  int address_pipe[2];
  if (::pipe(address_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(address_pipe[0]);
    const std::string fd = std::to_string(address_pipe[1]);
    ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--address=unix:tmpdir=/tmp", ("--print-address=" + fd).c_str(), nullptr);
    ::_exit(127);
  }
  ::close(address_pipe[1]);
  pollfd ready{.fd = address_pipe[0], .events = POLLIN, .revents = 0};
  char c = 0;
  // Reading stops at the newline, which is not kept, or at end of file if the child exits without
  // printing an address.
  while (::poll(&ready, 1, 10000) > 0 && ::read(address_pipe[0], &c, 1) == 1 && c != '\n') {
    address_.push_back(c);
  }
  ::close(address_pipe[0]);
  if (address_.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("dbus-daemon did not start");
  }
}

// SIGCONT lets a daemon that a test has stopped act on SIGTERM; otherwise waitpid would block.
PrivateBus::~PrivateBus() {
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace trevask::testing
