/*
 * Runs private X servers as child processes and arranges the monitors and DISPLAY that tests need.
 * Xvfb and Xephyr differ only in their command lines: both go through StartServer, which learns
 * the display number through a pipe, and StopServer, which ends and reaps the process. SetMonitors
 * changes a running server with xrandr, one call for each monitor, then asks the server over its
 * own connection whether the count is right. ScopedDisplay changes the environment of the whole
 * process, so nested ones must end in reverse order.
 */
#include "x11/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

namespace trevask::testing {

namespace {

// Starts the X server `words` names, with DISPLAY set to `host_display`
// where one is given, and waits until it says which display it took, as it
// does once it accepts connections. Returns its process; sets `display`.
pid_t StartServer(std::vector<std::string> words, const std::string& host_display,
                  std::string& display) {
  // Made without close-on-exec, since the server must inherit the write end.
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
  const std::string program = words.front();
  // The server writes its chosen number and a newline to this descriptor.
  words.insert(words.begin() + 1, {"-displayfd", std::to_string(ready[1])});
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    // The pointers refer to the strings in `words`, which must stay unchanged until the exec.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    // Set after the fork, so the test's own DISPLAY is untouched.
    if (!host_display.empty()) ::setenv("DISPLAY", host_display.c_str(), 1);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  if (pid < 0) {
    ::close(ready[0]);
    throw std::runtime_error("fork failed");
  }
  std::string number;
  pollfd wait{.fd = ready[0], .events = POLLIN, .revents = 0};
  // Reads "99" and a newline as 99. The 20 seconds bound the wait for each byte, not the whole. As
  // the parent has closed its write end, a child that exits early ends the read at once instead of
  // using up the timeout.
  while (::poll(&wait, 1, 20000) > 0) {
    char c = 0;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  ::close(ready[0]);
  // Covers a failed exec, an early exit and a silent server alike. The child may still be running,
  // so it is killed before it is reaped.
  if (number.empty()) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error(program + " did not start");
  }
  display = ":" + number;
  return pid;
}

void StopServer(pid_t pid) {
  // The guard matters because kill with -1, the initial value of pid_, would signal every process
  // the user may signal. Waiting afterwards leaves no zombie and returns only once the server has
  // ended.
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace

Xvfb::Xvfb(const std::string& geometry, const std::vector<std::string>& extra) {
  std::vector<std::string> words = {"Xvfb",      "-screen", "0",       geometry,
                                    "-nolisten", "tcp",     "-noreset"};
  words.insert(words.end(), extra.begin(), extra.end());
  // With an empty host display the child keeps the DISPLAY it inherits.
  pid_ = StartServer(std::move(words), "", display_);
}

Xephyr::Xephyr(const std::string& host_display, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"Xephyr", "-nolisten", "tcp", "-noreset"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  pid_ = StartServer(std::move(words), host_display, display_);
}

Xephyr::~Xephyr() { StopServer(pid_); }

Xvfb::~Xvfb() { StopServer(pid_); }

namespace {

// Runs xrandr on `display` with `arguments`; throws unless it succeeds.
void RunXrandr(const std::string& display, std::vector<std::string> arguments) {
  // Three words go in front, so arguments[3] in the error below is the caller's first one, such as
  // "--setmonitor".
  arguments.insert(arguments.begin(), {"xrandr", "-display", display});
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execvp("xrandr", argv.data());
    ::_exit(127);
  }
  int status = 0;
  // The pid is tested first, because waitpid with -1 would reap some other child. A failed exec
  // shows up here as status 127.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("xrandr " + arguments[3] + " failed on " + display);
  }
}

// A 1920 by 1080 monitor at 1920,0 becomes "1920/480x1080/270+1920+0".
std::string Geometry(const TestMonitor& monitor) {
  // Sizes in millimetres too, as xrandr wants them; any will do.
  return std::to_string(monitor.width) + "/" + std::to_string(monitor.width / 4) + "x" +
         std::to_string(monitor.height) + "/" + std::to_string(monitor.height / 4) + "+" +
         std::to_string(monitor.x) + "+" + std::to_string(monitor.y);
}

}  // namespace

void SetMonitors(const std::string& display, const std::vector<TestMonitor>& monitors) {
  bool first = true;
  for (const TestMonitor& monitor : monitors) {
    // A leading '*' makes it the primary.
    RunXrandr(display, {"--setmonitor", (monitor.primary ? "*" : "") + monitor.name,
                        Geometry(monitor), first ? "screen" : "none"});
    first = false;
  }
  // Owned by a smart pointer, so that the throw below also closes the connection.
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(display.c_str(), nullptr), &xcb_disconnect);
  xcb_connection_t* c = connection.get();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // RandR expects a client to announce its version first, and monitors came with 1.5. The answer
  // itself is not needed.
  std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  const std::unique_ptr<xcb_randr_get_monitors_reply_t, decltype(&std::free)> now(
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 0), nullptr), &std::free);
  // Compares the count only, not names or places; a missing reply fails too.
  if (!now ||
      xcb_randr_get_monitors_monitors_length(now.get()) != static_cast<int>(monitors.size())) {
    throw std::runtime_error(display + " does not list the monitors set");
  }
}

ScopedDisplay::ScopedDisplay(const char* display) {
  // The old value is copied, since the pointer from getenv may not survive the setenv below. The
  // flag tells an unset DISPLAY from an empty one, so the destructor can restore either.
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
