#include "x11/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace trevask::testing {

Xvfb::Xvfb(const std::string& geometry, const std::vector<std::string>& extra) {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    std::vector<std::string> words = {"Xvfb",      "-displayfd", std::to_string(ready[1]),
                                      "-screen",   "0",          geometry,
                                      "-nolisten", "tcp",        "-noreset"};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::execvp("Xvfb", argv.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  if (pid_ < 0) {
    ::close(ready[0]);
    throw std::runtime_error("fork failed");
  }
  // Xvfb writes its display number once it accepts connections.
  std::string number;
  pollfd wait{.fd = ready[0], .events = POLLIN, .revents = 0};
  while (::poll(&wait, 1, 20000) > 0) {
    char c = 0;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  ::close(ready[0]);
  if (number.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

ScopedDisplay::ScopedDisplay(const char* display) {
  if (const char* old = ::getenv("DISPLAY")) {
    had_value_ = true;
    old_value_ = old;
  }
  if (display != nullptr) {
    ::setenv("DISPLAY", display, 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

ScopedDisplay::~ScopedDisplay() {
  if (had_value_) {
    ::setenv("DISPLAY", old_value_.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace trevask::testing
