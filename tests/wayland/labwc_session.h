// A private labwc compositor for tests: a wlroots compositor that has no IPC
// of its own, so that a client sees only the Wayland protocols (the standard
// window list, wlroots' list of window states, the image copy with window
// sources). Headless, one 1280x720 output drawn by the pixman renderer, run
// as the unprivileged session user.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wayland/session_process.h"
#include "wayland/sway_session.h"

namespace trevask::testing {

// The folder of compositors on wlroots 0.20 that copy single windows (sway
// 1.12 and labwc in bin/, and grim 1.5, which reads a window, beside them),
// named by TREVASK_TEST_WLROOTS. None, with the reason in `why_not`, when
// the variable is not set. Throws when it names a folder without them.
std::optional<std::string> FindWindowCopyCompositors(std::string& why_not);

struct LabwcOptions {
  std::string folder;  // holds bin/labwc and bin/grim
  // Where labwc puts each program's windows (by app_id): the frame's corner.
  std::map<std::string, std::pair<int, int>> places{};
  std::chrono::milliseconds start_timeout{20000};
};

class LabwcSession {
 public:
  // Starts labwc and returns once its socket takes connections. Throws
  // std::runtime_error (with the end of labwc's log) when it does not come
  // up within options.start_timeout.
  explicit LabwcSession(const LabwcOptions& options);
  // Ends every process the session started, even when labwc is stopped, and
  // removes its folder.
  ~LabwcSession();
  LabwcSession(const LabwcSession&) = delete;
  LabwcSession& operator=(const LabwcSession&) = delete;

  const std::string& RuntimeDir() const { return runtime_dir_; }
  std::string SocketPath() const { return runtime_dir_ + "/" + socket_name_; }
  const std::string& Folder() const { return folder_.Path(); }
  pid_t Pid() const { return pid_; }

  // The environment a root client needs to find this compositor.
  Environment ClientEnvironment() const;
  // Starts `argv` (no shell) as the session user; ended with the session.
  pid_t StartClient(const std::vector<std::string>& argv);

  // The output's pixels and one window's own, through grim.
  GrimPicture Grim() const;
  GrimPicture GrimWindow(const std::string& identifier) const;

  std::vector<pid_t> Processes() const;

 private:
  void EndAll();

  SessionFolder folder_{"trevask-labwc-"};
  std::string grim_;
  std::string runtime_dir_;
  std::string socket_name_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::vector<pid_t> clients_;
};

// A window as a compositor lists it to any client, through the tests' own
// client of the two lists (the standard one and wlroots' list of states).
struct ListedWindow {
  std::string identifier;  // empty for one only wlroots' list holds
  std::string app_id;      // spaces as underscores, "-" when empty
  std::string title;       // likewise
  bool activated = false;  // from wlroots' list
  bool minimized = false;
};

// The windows the compositor that `environment` names lists now: those of
// the standard list, each with its state from wlroots' list where exactly
// one window there has its program and title. Throws when the client fails.
std::vector<ListedWindow> ReadListedWindows(const Environment& environment);

// The window titled `title` (spaces as underscores), asked for until it is
// listed, for up to kWindowBound; nothing when it never is.
std::optional<ListedWindow> WaitForListedWindow(const Environment& environment,
                                                const std::string& title);

}  // namespace trevask::testing
