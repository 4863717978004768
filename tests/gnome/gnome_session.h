// A private, headless GNOME Shell session with the desktop portal, for the
// tests of the GNOME back-end.
//
// The session runs as an unprivileged user (nobody, uid 65534) with its own
// HOME and XDG_RUNTIME_DIR inside one temporary folder. Its parts:
//   - a private "system" bus, because GNOME Shell gives up at start when
//     /run/systemd/seats exists and no system bus answers;
//   - the session bus, whose service folder is a private copy so that the
//     portal can be taken away (StopPortals);
//   - gnome-shell --headless --wayland with one virtual monitor per
//     requested size (the first one primary), and its Xwayland;
//   - xdg-desktop-portal with its GNOME back-end and the permission store,
//     started by the bus on first use.
// Both buses also admit root, so that this test process can make its D-Bus
// calls; the portal itself refuses root callers ("Unable to open
// /proc/N/root"), so the program under test runs as the session's user
// (Run, or RunProgram with UserId() and Environment()).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_pattern.h"

namespace trevask::testing {

struct MonitorSize {
  int width = 0;
  int height = 0;
};

// A logical monitor as Mutter's DisplayConfig reports it.
struct SessionMonitor {
  std::string connector;  // "Meta-0" for the first requested monitor, and so on
  int x = 0;
  int y = 0;
  int width = 0;  // in the layout's pixels (physical ones, unless the layout is logical)
  int height = 0;
  double scale = 1;
  bool primary = false;
  std::vector<double> supported_scales;  // of the monitor's current mode
};

// Where a monitor goes in the layout, for Configure.
struct MonitorSetting {
  int x = 0;  // in the layout's pixels
  int y = 0;
  double scale = 1;
  bool primary = false;
};

struct SessionRun {
  int exit_status = -1;  // -1 when it did not exit normally
  bool timed_out = false;
  std::string output;  // standard output
  std::string errors;  // standard error
};

class GnomeSession {
 public:
  // Starts everything and returns once the shell answers on the bus, has
  // left the overview and holds the screenshot permission ("yes" for the
  // empty app id, as unsandboxed callers have). Throws std::runtime_error,
  // with the end of the shell's log, when a part does not come up within
  // `timeout`; whatever was started is ended first. A shell that never says
  // it has started gets a new session from nothing, up to three in all,
  // each with a `timeout` of its own.
  explicit GnomeSession(const std::vector<MonitorSize>& monitors = {{1280, 720}},
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Ends every process of the session (the shell gently first, so that
  // Xwayland removes its lock files) and removes the temporary folder.
  ~GnomeSession();
  GnomeSession(const GnomeSession&) = delete;
  GnomeSession& operator=(const GnomeSession&) = delete;

  uid_t UserId() const { return user_id_; }
  const std::string& Folder() const { return folder_; }  // holds everything below
  const std::string& Home() const { return home_; }
  const std::string& RuntimeDir() const { return runtime_dir_; }
  const std::string& BusAddress() const { return bus_address_; }
  const std::string& SystemBusAddress() const { return system_bus_address_; }
  const std::string& WaylandDisplay() const { return wayland_display_; }
  const std::string& XDisplay() const { return x_display_; }      // ":N"
  const std::string& XAuthority() const { return x_authority_; }  // Mutter's cookie file
  pid_t ShellPid() const { return shell_pid_; }
  std::chrono::milliseconds StartupTime() const { return startup_time_; }
  // The shell's standard output and error so far.
  std::string ShellLog() const;

  // The variables a program of the session sees, as ProgramOptions::environment
  // takes them: DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY, DISPLAY, XAUTHORITY,
  // HOME, XDG_RUNTIME_DIR, XDG_CURRENT_DESKTOP=GNOME, ...
  std::map<std::string, std::optional<std::string>> Environment() const;

  // Runs `command` (looked up in PATH) as the session's user, in its HOME,
  // with only the session's environment plus `extra`. Kills it after
  // `timeout`.
  SessionRun Run(const std::vector<std::string>& command,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30),
                 const std::map<std::string, std::string>& extra = {}) const;

  // Every logical monitor, in the order of the requested sizes.
  std::vector<SessionMonitor> Monitors() const;
  // Each of these three returns once Xwayland lists the monitors where
  // Mutter has put them, so that an X window is placed by the new
  // arrangement.
  //
  // Makes the requested monitor number `index` primary, for the rest of the
  // session (a temporary configuration: no confirmation dialogue).
  void MakePrimary(std::size_t index);
  // Sets the scale of monitor `index`; throws when Mutter refuses it (only
  // the mode's supported scales are allowed).
  void SetScale(std::size_t index, double scale);
  // Places, scales and makes primary every monitor at once, one setting per
  // requested monitor, as a temporary configuration, in Mutter's physical
  // layout (monitors placed in device pixels, the default) or its logical
  // one (placed in logical pixels, each scale painted in its own
  // framebuffer). The logical one needs Mutter's experimental feature
  // scale-monitor-framebuffer, which this turns on first. Throws when
  // Mutter refuses the configuration (monitors must touch, the top-left
  // one at 0,0, scales among the mode's supported ones).
  void Configure(const std::vector<MonitorSetting>& settings, bool logical = false);
  // Whether the layout is the logical one.
  bool LogicalLayout() const;

  // Sets the screenshot permission of unsandboxed callers.
  void SetScreenshotPermission(bool allowed);
  // Ends the portal and its back-ends and withdraws their bus activation,
  // so that org.freedesktop.portal.Desktop has no owner from now on.
  void StopPortals();
  // Ends the portal and its back-ends, which the bus starts again on the
  // next call: with the back-ends installed here, or with none, so that the
  // portal offers no Screenshot.
  void RestartPortals(bool with_back_ends);

  // Shows the known picture, MakeTestPattern(width, height), in a
  // full-screen X window on the monitor whose top-left corner is x,y, and
  // returns once the shell's own picture of the screen holds it there
  // (resampled, where the layout is painted at a larger scale). Throws when
  // the window is placed elsewhere, or the picture does not reach the
  // screen within half a minute. It stays until HidePicture or the end of
  // the session.
  void ShowPicture(int x, int y, int width, int height);
  void HidePicture();

  // From now on, the next method call to `member` of `interface` that the
  // bus sends the shell is held on its way until the shell is stopped
  // (SIGSTOP), and only then delivered: a shell frozen with the call
  // unanswered, whatever order the processes run in. Returns once the hold
  // is in place; the shell is woken again when the session ends.
  void StopShellAtCall(const std::string& interface, const std::string& member);
  // Whether the shell has been stopped at the call, waiting a second for
  // the relay to say so.
  bool ShellStoppedAtCall();

  // Live processes that carry this session's runtime folder in their
  // environment: every process the session started.
  std::vector<pid_t> Processes() const;
  static std::vector<pid_t> ProcessesOf(const std::string& runtime_dir);

 private:
  void Start(const std::vector<MonitorSize>& monitors, std::chrono::milliseconds timeout);
  // How many of the shell's pictures' pixels a pixel of the layout takes:
  // the largest scale in the logical layout, 1 in the physical one.
  double PictureScale() const;
  // The shell's own picture of the whole desktop.
  TestPicture ShellPicture() const;
  void WaitUntilXwaylandFollows();
  void Stop() noexcept;
  void EndPortals();

  uid_t user_id_ = 65534;
  std::string folder_;
  std::string home_;
  std::string runtime_dir_;
  std::string services_dir_;
  std::string bus_address_;
  std::string system_bus_address_;
  std::string wayland_display_ = "wayland-0";
  std::string x_display_;
  std::string x_authority_;
  std::string x_services_display_;  // a second display Mutter keeps for its own helpers
  pid_t system_bus_pid_ = -1;
  pid_t bus_pid_ = -1;
  pid_t shell_pid_ = -1;
  pid_t picture_pid_ = -1;
  int picture_input_ = -1;  // closing it ends the picture's program
  pid_t relay_pid_ = -1;    // between the shell and its bus
  pid_t pipewire_pid_ = -1;
  pid_t wireplumber_pid_ = -1;
  int relay_input_ = -1;   // the relay's commands
  int relay_output_ = -1;  // and what it says
  bool holding_ = false;   // StopShellAtCall armed the relay
  bool shell_stopped_at_call_ = false;
  std::chrono::milliseconds startup_time_{0};
};

}  // namespace trevask::testing
