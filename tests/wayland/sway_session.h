// A private sway compositor for tests: headless wlroots outputs drawn by the
// pixman renderer, run as the unprivileged session user, with a known picture
// on each output that grim can read back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_pattern.h"
#include "wayland/session_process.h"

namespace trevask::testing {

struct SwayOptions {
  int outputs = 1;  // HEADLESS-1 ... HEADLESS-n, laid out left to right
  int width = 1280;
  int height = 720;
  // Lazy Xwayland: sway holds an X display from the start and runs Xwayland
  // with the first X client. Off, no X display is taken.
  bool xwayland = false;
  // A sway of its own: the folder that holds its bin/sway, bin/swaymsg and
  // the libraries newer than the system's in lib/. Empty: the system's.
  std::string folder{};
  std::chrono::milliseconds start_timeout{20000};
};

// A sway of 1.11 or later, which offers the standard image copy protocol
// beside wlroots' screen copy: the folder that TREVASK_TEST_SWAY names,
// else the system's own sway (an empty folder) where it is that new. None,
// with the reason in `why_not`, when there is neither. Throws when
// TREVASK_TEST_SWAY names a folder with no sway in it.
std::optional<std::string> FindImageCopySway(std::string& why_not);

// One output as `swaymsg -t get_outputs` reports it.
struct SwayOutput {
  std::string name;
  bool active = false;
  int x = 0;  // layout rectangle, in logical pixels
  int y = 0;
  int width = 0;
  int height = 0;
  int mode_width = 0;  // the mode, in physical pixels before the transform
  int mode_height = 0;
  double scale = 1.0;
  std::string transform;  // "normal", "90", "flipped-180", ...
};

// A window in sway's tree.
struct SwayTreeWindow {
  long long id = 0;  // sway's container id
  // The container, border included, in the layout's pixels; the window's
  // own surface in it, from the container's corner.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int content_x = 0;
  int content_y = 0;
  int content_width = 0;
  int content_height = 0;
  int title_bar_height = 0;  // above the container, from sway's deco_rect
  std::string identifier;    // foreign_toplevel_identifier: sway 1.11 and later
  bool visible = false;
  bool focused = false;
};

// A picture as grim read it: rows top first, three bytes (red, green, blue)
// a pixel.
struct GrimPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// What `grim ARGUMENTS` (the program at `grim`), a client of the
// compositor `environment` names, writes as a PPM picture. Throws when
// grim fails.
GrimPicture RunGrim(const std::string& grim, const std::vector<std::string>& arguments,
                    const Environment& environment);

// Whether `screen` shows the top-left `width` x `height` of `picture` with
// its corner at (`left`, `top`), pixel for pixel; false where that lies
// partly off the screen.
bool ShowsAt(const GrimPicture& screen, int left, int top, const TestPicture& picture, int width,
             int height);

// `picture` as the red, green, blue bytes grim gives for it.
std::vector<std::uint8_t> RgbBytes(const TestPicture& picture);

// MakeTestPattern(width, height) with one more block, next to the red, green
// and blue ones, whose colour depends on `index`, so that each output shows
// a different picture even when all have the same size.
TestPicture MakeOutputPattern(int width, int height, int index);

class SwaySession {
 public:
  // Starts sway and returns once every output is there with the mode asked
  // for. Throws std::runtime_error (with the end of sway's log) when it does
  // not come up within options.start_timeout.
  explicit SwaySession(const SwayOptions& options = {});
  SwaySession(int outputs, int width, int height);
  // Ends every process the session started, even when sway is stopped, and
  // removes its folder.
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // A client finds the compositor either by XDG_RUNTIME_DIR=RuntimeDir() and
  // WAYLAND_DISPLAY=SocketName(), or by WAYLAND_DISPLAY=SocketPath() alone.
  const std::string& RuntimeDir() const { return runtime_dir_; }
  const std::string& SocketName() const { return socket_name_; }
  std::string SocketPath() const { return runtime_dir_ + "/" + socket_name_; }
  const std::string& IpcSocketPath() const { return ipc_socket_; }
  // The session's own folder (config, pictures, sway.log).
  const std::string& Folder() const { return folder_.Path(); }
  pid_t Pid() const { return pid_; }

  struct Reply {
    bool ok = false;     // swaymsg exited with status 0
    std::string output;  // its raw JSON reply
  };
  // Runs one sway command (or query, with `type` such as "get_tree")
  // through swaymsg, bounded by a timeout.
  Reply Msg(const std::string& command, const std::string& type = "command") const;

  // Whether a window titled `title` is in sway's tree, asked for up to
  // kWindowBound: sway names a window as it maps it.
  bool WaitForWindow(const std::string& title) const;
  // The window titled `title` in sway's tree now; nothing when there is none.
  std::optional<SwayTreeWindow> FindWindow(const std::string& title) const;

  std::vector<SwayOutput> Outputs() const;  // throws when sway does not answer
  std::vector<std::string> OutputNames() const;

  // Sets the output's mode, place, scale and transform, and returns once sway
  // reports them. Forgets the picture shown there (call ShowPattern again).
  // Throws when sway refuses.
  void ConfigureOutput(const std::string& name, int width, int height, int x, int y,
                       double scale = 1.0, const std::string& transform = "normal");

  // Makes `picture` the background of the output, one picture pixel to one
  // output pixel, and returns once grim reads it back on that output (and on
  // every other output shown a picture) exactly. `picture` must have the
  // size grim captures: the mode, turned by the transform; the scale does not
  // change it for whole scales. Throws when it is not seen within 10 s.
  void ShowPicture(const std::string& output, const TestPicture& picture);
  // ShowPicture of MakeOutputPattern at the output's captured size, with the
  // output's place in OutputNames() as its index. Returns the picture.
  TestPicture ShowPattern(const std::string& output);

  // The output's pixels, through `grim -o NAME -t ppm -`, as a root client;
  // with no output named, the whole layout's, as grim paints it; with the
  // pointer drawn in (-c) when asked. Throws when grim fails.
  GrimPicture Grim(const std::string& output = {}, bool with_pointer = false) const;
  // The window's own pixels, through `grim -T IDENTIFIER`: needs the grim
  // of a folder that holds one (1.5 or later).
  GrimPicture GrimWindow(const std::string& identifier) const;

  // The environment a root client needs to find this compositor.
  Environment ClientEnvironment() const;

  // The X display (":N") of the session's Xwayland, started if it was not
  // running, and open to root clients (xhost +si:localuser:root). Needs
  // options.xwayland. Throws when Xwayland does not answer within 20 s.
  const std::string& XDisplay();

  // Starts `argv` (no shell) as the session user with WAYLAND_DISPLAY and,
  // once XDisplay() has been called, DISPLAY. Ended with the session.
  pid_t StartClient(const std::vector<std::string>& argv);

  // Every live process this session started (sway, swaybg, Xwayland,
  // clients).
  std::vector<pid_t> Processes() const;

 private:
  void Start(const SwayOptions& options);
  void WaitUntilUp(const SwayOptions& options);
  void WaitForPictures(std::chrono::milliseconds timeout);
  void EndAll();

  bool xwayland_ = false;
  std::string swaymsg_ = "swaymsg";
  std::string grim_ = "grim";
  SessionFolder folder_{"trevask-sway-"};
  std::string runtime_dir_;
  std::string home_dir_;
  std::string socket_name_;
  std::string ipc_socket_;
  std::string x_display_;
  pid_t pid_ = -1;
  bool reaped_ = false;  // sway has ended and been waited for
  std::vector<pid_t> clients_;
  std::map<std::string, TestPicture> shown_;
  int pictures_written_ = 0;
};

}  // namespace trevask::testing
