// A private weston compositor for tests: a Wayland desktop that offers no
// wlr-screencopy, so a capture through it must fail cleanly.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "wayland/session_process.h"

namespace trevask::testing {

struct WestonOptions {
  int width = 1280;
  int height = 720;
  // kiosk-shell.so starts no helper programs; desktop-shell.so adds
  // weston-desktop-shell and weston-keyboard, and a panel on the output.
  std::string shell = "kiosk-shell.so";
  bool xwayland = false;  // weston's own Xwayland module, started with the first X client
  std::chrono::milliseconds start_timeout{20000};
};

class WestonSession {
 public:
  // Starts weston's headless back-end with the pixman renderer as the
  // session user and returns once its socket takes connections. Throws
  // std::runtime_error (with the end of weston's log) when it does not come
  // up within options.start_timeout.
  explicit WestonSession(const WestonOptions& options = {});
  // Ends every process the session started, even when weston is stopped,
  // and removes its folder.
  ~WestonSession();
  WestonSession(const WestonSession&) = delete;
  WestonSession& operator=(const WestonSession&) = delete;

  const std::string& RuntimeDir() const { return runtime_dir_; }
  const std::string& SocketName() const { return socket_name_; }
  std::string SocketPath() const { return runtime_dir_ + "/" + socket_name_; }
  const std::string& Folder() const { return folder_.Path(); }
  pid_t Pid() const { return pid_; }

  // The environment a root client needs to find this compositor.
  Environment ClientEnvironment() const;
  // Every live process this session started.
  std::vector<pid_t> Processes() const;

 private:
  void WaitUntilUp(const WestonOptions& options);
  void EndAll();

  SessionFolder folder_{"trevask-weston-"};
  std::string runtime_dir_;
  std::string socket_name_ = "wayland-0";
  pid_t pid_ = -1;
  bool reaped_ = false;  // weston has ended and been waited for
};

}  // namespace trevask::testing
