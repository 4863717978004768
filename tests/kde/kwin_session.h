// A private KDE Plasma Wayland session for tests: its own session bus and a
// headless KWin 5.27 with virtual outputs and Xwayland, run as an
// unprivileged user in temporary folders.
//
// KWin answers ScreenShot2 only to a program whose desktop entry it finds,
// and it finds the program through /proc/<pid>/exe, which it can read only
// for processes of its own user. So every program that captures (the
// reference client, Trevask) must run as the session's user: Run() does
// that, and Environment() with UserId() do it for RunProgram.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_pattern.h"

namespace trevask::testing {

struct KwinSessionOptions {
  int output_count = 1;
  int width = 1280;  // of every output
  int height = 720;
  // KWin's scale for every output: each is width x height on the desktop,
  // and that times the scale in device pixels.
  double scale = 1.0;
  // Absolute paths of the programs that may call ScreenShot2. The session
  // runs copies of them (see RunnablePath), and each copy gets a desktop
  // entry before KWin starts. The reference client always has one.
  std::vector<std::string> screenshot_programs;
  // More folders for XDG_DATA_DIRS, before the system's, where KWin looks
  // for desktop entries too (an installed share/ folder).
  std::vector<std::string> data_dirs;
  // The session's user and group. dbus-daemon refuses a user that the user
  // database does not know, hence "nobody" rather than a free number.
  unsigned user_id = 65534;
  std::chrono::milliseconds start_timeout{60000};
};

// One output as KWin lays out the desktop.
struct SessionOutput {
  std::string name;  // "Virtual-0", ...
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct SessionRun {
  int exit_status = -1;  // -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, if one did
  bool timed_out = false;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// What the reference client read from ScreenShot2.
struct ClientCapture {
  SessionRun run;
  std::map<std::string, std::string> metadata;  // the reply's entries, as text
  TestPicture picture;                          // empty unless the run succeeded
};

// The path of the reference ScreenShot2 client, as the build passed it.
std::string ReferenceClientPath();

class KwinSession {
 public:
  // Starts the session and returns once ScreenShot2 answers introspection,
  // the output order is announced and Xwayland's display is known. Throws
  // std::runtime_error (with the end of KWin's log) when it does not come up
  // in time; nothing is left behind then either.
  explicit KwinSession(const KwinSessionOptions& options = {});
  // Ends every process of the session, even a stopped KWin, and removes its
  // folders.
  ~KwinSession();
  KwinSession(const KwinSession&) = delete;
  KwinSession& operator=(const KwinSession&) = delete;

  const std::string& BusAddress() const { return bus_address_; }  // "unix:path=..."
  const std::string& RuntimeDir() const { return runtime_dir_; }
  const std::string& Home() const { return home_; }
  const std::string& DataHome() const { return data_home_; }
  const std::string& WaylandDisplay() const { return wayland_display_; }  // a socket name
  std::string WaylandSocketPath() const { return runtime_dir_ + "/" + wayland_display_; }
  const std::string& XDisplay() const { return x_display_; }  // ":N"
  // A folder the session's user may write to, for captured files.
  const std::string& ScratchDir() const { return scratch_dir_; }
  pid_t KwinPid() const { return kwin_pid_; }
  unsigned UserId() const { return user_id_; }

  // The copy of `program` (the reference client, or one of
  // options.screenshot_programs) that the session's user runs: in the
  // session's folder, which that user can reach wherever the build is, and
  // named by a desktop entry of its own. Throws std::invalid_argument for
  // any other program.
  const std::string& RunnablePath(const std::string& program) const;

  // The variables of a program of this session. A child should start from
  // an empty environment plus these, as Run() does.
  std::map<std::string, std::optional<std::string>> Environment() const;

  // Runs `executable` as the session's user with only the session's
  // environment; killed (with anything it started) after `timeout`.
  SessionRun Run(const std::string& executable, const std::vector<std::string>& arguments,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // The output names in kde_output_order_v1 order: the first is primary.
  std::vector<std::string> OutputOrder() const;
  // The enabled outputs with their place on the desktop.
  std::vector<SessionOutput> Outputs() const;
  // Makes `name` the primary output and returns once the output order says
  // so. Throws std::runtime_error when KWin refuses or does not answer.
  void SetPrimary(const std::string& name);
  // Gives output `name` the scale `scale`, leaving its place as it is;
  // returns once KWin has applied it. Throws std::runtime_error when KWin
  // refuses or does not answer.
  void SetScale(const std::string& name, double scale);

  // Shows MakeTestPattern(width, height) with its top-left corner at desktop
  // position x, y, undecorated, until the session ends. Returns once
  // Xwayland has painted it; KWin may show it a frame later. With a title,
  // an ordinary window that KWin frames and gives the focus, asked to stand
  // there. Returns the window's number for MinimiseTestPattern.
  std::size_t ShowTestPattern(int x, int y, int width, int height, const std::string& title = {});
  // Asks the window manager to minimise the pattern window `window` (one
  // with a title); returns at once, before KWin has done so.
  void MinimiseTestPattern(std::size_t window) const;

  // Starts `executable` as the session's user with only the session's
  // environment, and leaves it running beside the test; what it writes to
  // standard output or standard error comes through ReadLine. The session
  // ends it, with anything it started, when it ends. Returns its pid.
  pid_t StartInBackground(const std::string& executable, const std::vector<std::string>& arguments);
  // The next line that the program StartInBackground returned `pid` for
  // wrote, without its newline; none once it has closed its output, or when
  // no whole line comes within `timeout`.
  std::optional<std::string> ReadLine(pid_t pid, std::chrono::milliseconds timeout) const;

  // From now on, the next method call to `member` of `interface` that the
  // bus sends KWin is held on its way until KWin is stopped (SIGSTOP), and
  // only then delivered: a KWin frozen with the call unanswered, whatever
  // order the processes run in. Returns once the hold is in place; throws
  // std::runtime_error when it cannot be. The session ends KWin, stopped or
  // not, when it ends.
  void StopKwinAtCall(const std::string& interface, const std::string& member);
  // Whether KWin has been stopped at the call, waiting up to `timeout` for
  // the relay to say so (a relay that has let the call through unstopped
  // says nothing).
  bool KwinStoppedAtCall(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Captures `screen` with the reference client, which gives up after
  // `timeout` (a KWin that answers at all answers well within the default).
  ClientCapture CaptureWithClient(const std::string& screen, std::chrono::milliseconds timeout =
                                                                 std::chrono::seconds(20)) const;
  // The same of the whole workspace (CaptureWorkspace): every screen in one
  // picture.
  ClientCapture CaptureWorkspaceWithClient(
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The same of the active window (CaptureActiveWindow); its id is the
  // metadata's windowId.
  ClientCapture CaptureActiveWindowWithClient(
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The same of the window KWin's id `id` names (CaptureWindow).
  ClientCapture CaptureWindowWithClient(
      const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // What KWin's getWindowInfo says of the window `id`, its entries as text
  // ("x" -> "50", "minimized" -> "false"); empty for an id KWin does not
  // know. Throws std::runtime_error when KWin does not answer.
  std::map<std::string, std::string> WindowInfo(const std::string& id) const;
  // The paths of the objects of the scripts KWin holds loaded now. Throws
  // std::runtime_error when KWin does not answer.
  std::vector<std::string> ScriptObjects() const;

  // The processes whose environment names `runtime_dir` as XDG_RUNTIME_DIR:
  // everything a session started, whoever its parent is now.
  static std::vector<pid_t> ProcessesOfSession(const std::string& runtime_dir);

 private:
  void Start(const KwinSessionOptions& options);
  void Stop() noexcept;
  void InstallDesktopEntry(const std::string& program, int index) const;
  std::vector<std::string> KwinEnvironment() const;
  std::string KwinLogTail() const;
  ClientCapture RunClientCapture(std::vector<std::string> arguments,
                                 std::chrono::milliseconds timeout) const;

  unsigned user_id_ = 65534;
  std::string data_dirs_;                      // XDG_DATA_DIRS
  std::map<std::string, std::string> copies_;  // program -> its copy
  std::string client_;                         // the reference client's copy
  std::string pattern_window_;                 // the pattern window's copy
  std::string bus_relay_;                      // the copy of the relay between KWin and the bus
  std::string base_dir_;
  std::string home_;
  std::string data_home_;
  std::string runtime_dir_;
  std::string scratch_dir_;
  std::string bus_address_;
  std::string wayland_display_;
  std::string x_display_;
  pid_t bus_pid_ = -1;
  pid_t kwin_pid_ = -1;
  struct PatternWindow {
    pid_t pid = -1;
    int input_fd = -1;  // its standard input: closing it ends the window
  };
  std::vector<PatternWindow> pattern_windows_;
  std::map<pid_t, int> background_;  // a program StartInBackground started -> its output
  std::string kwin_bus_address_;     // the relay's, which KWin is given
  pid_t relay_pid_ = -1;
  int relay_input_ = -1;  // its standard input, for commands
  bool holding_ = false;  // StopKwinAtCall armed the relay
  bool kwin_stopped_at_call_ = false;
};

}  // namespace trevask::testing
