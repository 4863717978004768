/*
 * Brings up a private headless GNOME desktop for tests, with its own system and session buses,
 * PipeWire, a bus relay and gnome-shell inside one temporary folder, and takes it down again. The
 * constructor retries Start, which launches the processes in dependency order, and Stop clears
 * away whatever a full or partial start left. Methods that change the desktop open a short-lived
 * bus connection, send the change and poll until the shell, Xwayland or the bus shows it. They
 * share the members holding pids, descriptors and paths; the runtime folder's path also serves to
 * recognise the session's processes.
 */
#include "gnome/gnome_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "gnome/png_picture.h"

#ifndef TREVASK_GNOME_SHOW_PICTURE
#error "the build must say where gnome_show_picture is (TREVASK_GNOME_SHOW_PICTURE)"
#endif

namespace trevask::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kShell = "org.gnome.Shell";
constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";
// In microseconds, so ten seconds. It is the default for calls on a Bus connection and is given
// again to sd_bus_call in ApplyDisplayState.
constexpr std::uint64_t kCallTimeoutUs = 10'000'000;

// A shell that runs but never says it has started.
struct ShellNotReady : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The portal and its back-ends: what StopPortals takes away.
constexpr const char* kPortalServices[] = {
    "org.freedesktop.portal.Desktop",
    "org.freedesktop.impl.portal.desktop.gnome",
    "org.freedesktop.impl.portal.desktop.gtk",
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
// RemoveStaleXLock and ProcessesOf count on this for locks and processes that are gone. Reading up
// to end of file, without asking for a size, also suits /proc, whose files report a size of zero.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // The flush pushes buffered text out before the test, so a full disk is noticed here. A failed
  // open leaves the stream in a failed state and ends in the same exception.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

void MakeOwnedFolder(const std::string& path, uid_t user, mode_t mode) {
  // mkdir fails on an existing path, so the folder is new and empty. The user id doubles as the
  // group id, as it does in Spawn. The chmod repeats the mode because mkdir's own is cut down by
  // the umask.
  if (::mkdir(path.c_str(), mode) != 0 || ::chown(path.c_str(), user, user) != 0 ||
      ::chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
  }
}

// Keeps the end of a log, where the reason for a failure usually stands. The cut is by bytes and
// may fall within a line.
std::string Tail(const std::string& text, std::size_t bytes = 3000) {
  return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

// Works for our own children alone, and reaps one that has ended. After a false the pid may be
// given to another process, so the caller must forget it, as Start does with shell_pid_.
bool IsAlive(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

// Waits up to `timeout` for our child `pid` to end; true once it has.
bool Reap(pid_t pid, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    // ECHILD means there is no such child to wait for, for instance because it was reaped earlier,
    // and counts as ended.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    // The deadline is tested after the wait, so even a timeout of zero looks at the child once.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// Takes the pid by reference and sets it to -1, so that calling it again for the same member does
// nothing; Stop relies on that. SIGKILL also ends a process stopped with SIGSTOP, so the blocking
// wait is not held up by one.
void KillAndReap(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// What Spawn needs to start a program. The descriptors are borrowed: the new process gets copies,
// and the caller still has to close its own, whether Spawn returns or throws.
struct Child {
  std::vector<std::string> argv;
  std::vector<std::string> environment;  // "NAME=value"
  uid_t user = 0;
  std::string directory;
  int input = -1;   // -1: /dev/null
  int output = -1;  // -1: /dev/null
  int errors = -1;  // -1: same as output
  int fd3 = -1;     // passed on as descriptor 3
};

// Starts `child` as its user, in a session of its own, with nothing but its
// own environment; everything is prepared before fork, so the child calls
// only what is safe there.
pid_t Spawn(const Child& child) {
  // Both arrays point into the strings of `child`, which outlives the call, and end with the null
  // pointer that exec requires. exec takes pointers to non-const characters but does not write
  // through them, hence the casts.
  std::vector<char*> argv;
  for (const std::string& word : child.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : child.environment)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  // Opened for reading and writing, so that one descriptor can stand in for a missing input as
  // well as a missing output.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int input = child.input >= 0 ? child.input : null_fd;
    const int output = child.output >= 0 ? child.output : null_fd;
    // Falls back to the output chosen above, not to /dev/null, so a log given as `output` alone
    // collects both streams.
    const int errors = child.errors >= 0 ? child.errors : output;
    // Descriptor 3 first: dup2 onto 0-2 could otherwise close it.
    const int fd3 = child.fd3 >= 0 ? ::fcntl(child.fd3, F_DUPFD_CLOEXEC, 10) : -1;
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(errors, STDERR_FILENO);
    // dup2 clears close-on-exec on the copy, so descriptor 3 survives exec. Its source was moved
    // to 10 or above, because dup2 of 3 onto itself would do nothing and leave the flag set. The
    // close_range that follows drops the rest, from 4 up when 3 is in use and from 3 up otherwise.
    if (fd3 >= 0) ::dup2(fd3, 3);
    ::close_range(fd3 >= 0 ? 4 : 3, ~0U, 0);
    // The user id goes last: once setuid has given up root, the process may no longer change its
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(child.user) != 0 || ::setuid(child.user) != 0) {
      ::_exit(126);
    }
    // Done after the change of user, so the folder has to be reachable for that user and not just
    // for root.
    if (!child.directory.empty() && ::chdir(child.directory.c_str()) != 0) ::_exit(126);
    // execvp hands on `environ` and searches the PATH it finds there, so the program is looked up
    // in the child's PATH, not in the test's.
    environ = envp.data();
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(null_fd);
  // A failed fork is the one failure thrown here. When the child cannot set itself up or exec
  // fails, the caller still gets a pid and sees the failure as exit status 126 or 127.
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

// Reads one line from `fd` within `timeout`; empty when none came.
std::string ReadLine(int fd, milliseconds timeout) {
  // One deadline covers the whole line, so a writer that sends single bytes slowly cannot stretch
  // the wait.
  const auto deadline = Clock::now() + timeout;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {};
    pollfd wait{fd, POLLIN, 0};
    // A timeout or an interrupting signal both lead back to the top, where the time left decides
    // whether to go on.
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    // Reads one byte at a time so that nothing beyond the newline is consumed: the relay's answers
    // are read from one pipe by several calls. End of file returns an empty string and drops an
    // unfinished line, so a writer that died looks like one that said nothing.
    if (::read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// Starts a dbus-daemon, which prints its address once it listens.
pid_t StartBus(const std::string& config, std::vector<std::string> environment, uid_t user,
               std::string& address) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  Child bus;
  // With --nofork the daemon stays the process Spawn started, so the pid returned is the one to
  // kill later. The address goes to descriptor 3, which is the pipe's write end set below.
  bus.argv = {"dbus-daemon", "--nofork", "--config-file=" + config, "--print-address=3"};
  bus.environment = std::move(environment);
  bus.user = user;
  bus.fd3 = ready[1];
  pid_t pid = -1;
  try {
    pid = Spawn(bus);
  } catch (...) {
    ::close(ready[0]);
    ::close(ready[1]);
    throw;
  }
  ::close(ready[1]);
  // The parent's write end is closed by now, so a daemon that dies early gives end of file at once
  // instead of using up the ten seconds.
  address = ReadLine(ready[0], milliseconds(10000));
  ::close(ready[0]);
  if (address.empty()) {
    // The caller gets the pid only on return, so a daemon that printed no address must be ended
    // here or nothing would end it.
    KillAndReap(pid);
    throw std::runtime_error("dbus-daemon did not start with " + config);
  }
  return pid;
}

// The session bus, as this (root) process reaches it.
class Bus {
 public:
  // The address, the client role and the timeout must be set before sd_bus_start. Being a bus
  // client makes sd-bus say Hello, which a message bus demands before it passes on other calls.
  explicit Bus(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) throw std::runtime_error("sd_bus_new failed");
    bus_ = bus;
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_set_method_call_timeout(bus_, kCallTimeoutUs) < 0 || sd_bus_start(bus_) < 0) {
      // The destructor does not run for an object whose constructor throws, so the connection is
      // released by hand.
      sd_bus_flush_close_unref(bus_);
      throw std::runtime_error("cannot connect to " + address);
    }
  }
  ~Bus() { sd_bus_flush_close_unref(bus_); }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  sd_bus* Get() const { return bus_; }

 private:
  sd_bus* bus_ = nullptr;
};

// Owns the error that a call may fill in, and frees it. Each call in this code is given a fresh
// object, so the text of an earlier failure cannot turn up in a later message. In
// `error.Check(call(..., error.Get(), ...), what)` the call runs first as an argument, and Check
// then reads what it left behind.
class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  sd_bus_error* Get() { return &error_; }
  // Throws, naming `what` and the peer's error, when `result` is a failure.
  void Check(int result, const std::string& what) const {
    // sd-bus reports failure as a negative errno, which supplies the text when no named error was
    // set.
    if (result >= 0) return;
    std::string text = what + ": ";
    text += sd_bus_error_is_set(&error_)
                ? std::string(error_.name) + ": " + (error_.message ? error_.message : "")
                : std::strerror(-result);
    throw std::runtime_error(text);
  }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Lets Message release its reference when a Check in the middle of parsing throws. unique_ptr does
// not call it for a null pointer, so a failed call that yields no message is harmless.
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// For building and reading messages, where no peer's error exists. A result of 0, which sd-bus
// gives at the end of an array, passes as success; loops over arrays therefore test for more than
// 0 themselves.
void Check(int result, const char* what) {
  if (result < 0)
    throw std::runtime_error(std::string("D-Bus: ") + what + ": " + std::strerror(-result));
}

// One monitor of GetCurrentState with what ApplyMonitorsConfig needs again.
struct MonitorState {
  SessionMonitor shown;
  std::string mode_id;
  std::uint32_t transform = 0;
};

// Read by ReadDisplayState, edited by MakePrimary, SetScale or Configure, and sent back by
// ApplyDisplayState.
struct DisplayState {
  // Names the state that was read. Mutter refuses a configuration carrying an outdated serial, so
  // a change must start from a fresh read.
  std::uint32_t serial = 0;
  bool logical = false;                // the layout mode
  bool mode_may_change = false;        // whether ApplyMonitorsConfig may set the layout mode
  std::vector<MonitorState> monitors;  // one per logical monitor, by connector number
};

// The number after the last dash: "Meta-0" gives 0, "Meta-12" gives 12 and "DP-1-2" gives 2. A
// name without a dash gives 0. Compared as numbers, Meta-10 sorts after Meta-2, which it would not
// as text.
int ConnectorNumber(const std::string& connector) {
  const std::size_t dash = connector.rfind('-');
  return dash == std::string::npos ? 0 : std::atoi(connector.c_str() + dash + 1);
}

// Parses the reply strictly in order: serial, physical monitors with their modes, logical
// monitors, properties. The first list yields the current mode of each connector, the second
// yields place and scale, and the two are joined by connector name. A container has to be read or
// skipped to its end before it can be left, which is why unused parts are skipped explicitly.
DisplayState ReadDisplayState(sd_bus* bus) {
  BusError error;
  sd_bus_message* raw = nullptr;
  error.Check(sd_bus_call_method(bus, kDisplayConfig, kDisplayConfigPath, kDisplayConfig,
                                 "GetCurrentState", error.Get(), &raw, ""),
              "GetCurrentState");
  Message reply(raw);
  sd_bus_message* m = reply.get();
  DisplayState state;
  Check(sd_bus_message_read(m, "u", &state.serial), "serial");

  // Sizes here are the mode's own pixels, before rotation and scale.
  struct CurrentMode {
    std::string connector, id;
    int width = 0, height = 0;
    std::vector<double> scales;
  };
  std::vector<CurrentMode> modes;
  Check(sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})"), "monitors");
  while (sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}") > 0) {
    const char *connector, *vendor, *product, *serial;
    Check(sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial), "monitor");
    Check(sd_bus_message_enter_container(m, 'a', "(siiddada{sv})"), "modes");
    while (sd_bus_message_enter_container(m, 'r', "siiddada{sv}") > 0) {
      CurrentMode mode{connector, {}, 0, 0, {}};
      const char* id = nullptr;
      double refresh = 0, preferred = 0;
      Check(sd_bus_message_read(m, "siidd", &id, &mode.width, &mode.height, &refresh, &preferred),
            "mode");
      mode.id = id;
      Check(sd_bus_message_enter_container(m, 'a', "d"), "scales");
      double scale = 0;
      while (sd_bus_message_read(m, "d", &scale) > 0) mode.scales.push_back(scale);
      Check(sd_bus_message_exit_container(m), "scales");
      // The property may be missing from a mode, which then counts as not current. A monitor with
      // no current mode adds nothing to `modes`.
      bool current = false;
      Check(sd_bus_message_enter_container(m, 'a', "{sv}"), "mode properties");
      while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        Check(sd_bus_message_read(m, "s", &key), "key");
        if (std::strcmp(key, "is-current") == 0) {
          int value = 0;
          Check(sd_bus_message_read(m, "v", "b", &value), "is-current");
          current = value != 0;
        } else {
          // An unknown property's value must still be consumed, or leaving the entry fails.
          Check(sd_bus_message_skip(m, "v"), "skip");
        }
        Check(sd_bus_message_exit_container(m), "entry");
      }
      Check(sd_bus_message_exit_container(m), "mode properties");
      Check(sd_bus_message_exit_container(m), "mode");
      if (current) modes.push_back(mode);
    }
    Check(sd_bus_message_exit_container(m), "modes");
    Check(sd_bus_message_skip(m, "a{sv}"), "skip");
    Check(sd_bus_message_exit_container(m), "monitor");
  }
  Check(sd_bus_message_exit_container(m), "monitors");

  Check(sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})"), "logical monitors");
  while (sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}") > 0) {
    MonitorState monitor;
    int primary = 0;
    Check(sd_bus_message_read(m, "iidub", &monitor.shown.x, &monitor.shown.y, &monitor.shown.scale,
                              &monitor.transform, &primary),
          "logical monitor");
    monitor.shown.primary = primary != 0;
    Check(sd_bus_message_enter_container(m, 'a', "(ssss)"), "its monitors");
    const char *connector, *vendor, *product, *serial;
    while (sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial) > 0) {
      // A logical monitor that mirrors several connectors is known by its first. The remaining
      // ones are still read, to reach the end of the array.
      if (monitor.shown.connector.empty()) monitor.shown.connector = connector;
    }
    Check(sd_bus_message_exit_container(m), "its monitors");
    Check(sd_bus_message_skip(m, "a{sv}"), "skip");
    Check(sd_bus_message_exit_container(m), "logical monitor");
    for (const CurrentMode& mode : modes) {
      if (mode.connector != monitor.shown.connector) continue;
      monitor.mode_id = mode.id;
      monitor.shown.width = mode.width;
      monitor.shown.height = mode.height;
      monitor.shown.supported_scales = mode.scales;
    }
    // Odd transforms are quarter turns, with or without a flip: a 1280x720 mode then covers
    // 720x1280 of the layout. This comes before the division by the scale below, which treats both
    // sides alike.
    if (monitor.transform % 2 == 1) std::swap(monitor.shown.width, monitor.shown.height);
    state.monitors.push_back(monitor);
  }
  Check(sd_bus_message_exit_container(m), "logical monitors");

  // Stays at 2, physical pixels, when the reply does not name a layout mode.
  std::uint32_t layout_mode = 2;
  Check(sd_bus_message_enter_container(m, 'a', "{sv}"), "properties");
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    Check(sd_bus_message_read(m, "s", &key), "key");
    if (std::strcmp(key, "layout-mode") == 0) {
      Check(sd_bus_message_read(m, "v", "u", &layout_mode), "layout-mode");
    } else if (std::strcmp(key, "supports-changing-layout-mode") == 0) {
      int may_change = 0;
      Check(sd_bus_message_read(m, "v", "b", &may_change), "supports-changing-layout-mode");
      state.mode_may_change = may_change != 0;
    } else {
      Check(sd_bus_message_skip(m, "v"), "skip");
    }
    Check(sd_bus_message_exit_container(m), "entry");
  }
  // Layout mode 1 places monitors in logical pixels, 2 in physical ones.
  state.logical = layout_mode == 1;
  // Turns mode pixels into layout units: 2560x1440 at scale 2 becomes 1280x720, and a width of
  // 1280 at scale 1.5 becomes 853. Positions already come in layout units and stay as they are.
  // The real mode is still known by mode_id, so sending the state back loses nothing.
  if (layout_mode == 1) {
    for (MonitorState& monitor : state.monitors) {
      monitor.shown.width =
          static_cast<int>(std::lround(monitor.shown.width / monitor.shown.scale));
      monitor.shown.height =
          static_cast<int>(std::lround(monitor.shown.height / monitor.shown.scale));
    }
  }
  // Fixes the order that the indexes of MakePrimary and SetScale, and the settings of Configure,
  // refer to. It follows the connector, not the position, so moving a monitor does not change its
  // index.
  std::sort(state.monitors.begin(), state.monitors.end(), [](const auto& a, const auto& b) {
    return ConnectorNumber(a.shown.connector) < ConnectorNumber(b.shown.connector);
  });
  return state;
}

// A temporary configuration: a persistent one makes the shell ask the user
// to keep it, and takes it back after twenty seconds without an answer.
void ApplyDisplayState(sd_bus* bus, const DisplayState& state) {
  // Width and height in `shown` are not sent: Mutter derives the size from mode, scale and
  // transform. Changing them in the state has no effect.
  sd_bus_message* raw = nullptr;
  Check(sd_bus_message_new_method_call(bus, &raw, kDisplayConfig, kDisplayConfigPath,
                                       kDisplayConfig, "ApplyMonitorsConfig"),
        "ApplyMonitorsConfig");
  Message call(raw);
  constexpr std::uint32_t kTemporary = 1;
  Check(sd_bus_message_append(call.get(), "uu", state.serial, kTemporary), "append");
  Check(sd_bus_message_open_container(call.get(), 'a', "(iiduba(ssa{sv}))"), "append");
  for (const MonitorState& monitor : state.monitors) {
    Check(sd_bus_message_open_container(call.get(), 'r', "iiduba(ssa{sv})"), "append");
    Check(sd_bus_message_append(call.get(), "iidub", monitor.shown.x, monitor.shown.y,
                                monitor.shown.scale, monitor.transform,
                                static_cast<int>(monitor.shown.primary)),
          "append");
    // One monitor in the array, with its connector, its mode and 0 properties. sd-bus takes the
    // length of an array or dictionary as an argument ahead of its elements, so these counts must
    // match what follows.
    Check(sd_bus_message_append(call.get(), "a(ssa{sv})", 1, monitor.shown.connector.c_str(),
                                monitor.mode_id.c_str(), 0),
          "append");
    Check(sd_bus_message_close_container(call.get()), "append");
  }
  Check(sd_bus_message_close_container(call.get()), "append");
  // The layout mode may be named only where Mutter offers the choice. Otherwise an empty
  // dictionary goes out and the mode stays as it is.
  if (state.mode_may_change) {
    Check(
        sd_bus_message_append(call.get(), "a{sv}", 1, "layout-mode", "u", state.logical ? 1u : 2u),
        "append");
  } else {
    Check(sd_bus_message_append(call.get(), "a{sv}", 0), "append");
  }
  // The reply carries nothing of use, so no message is asked for; a refused configuration arrives
  // as an error and is thrown with Mutter's own words.
  BusError error;
  error.Check(sd_bus_call(bus, call.get(), kCallTimeoutUs, error.Get(), nullptr),
              "ApplyMonitorsConfig");
}

// Writes the configuration for a dbus-daemon that listens on one socket. With `services` empty
// there is no servicedir, so that bus starts no services; the system bus is set up this way. The
// policy lets any name be owned, which ShellPicture needs. The paths go in without XML escaping,
// so they must not hold characters such as & or <.
std::string BusConfig(const char* type, const std::string& socket, const std::string& services) {
  // Root may connect too: the tests' own D-Bus calls come from root.
  std::string text =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>" +
      std::string(type) +
      "</type>\n"
      "  <listen>unix:path=" +
      socket +
      "</listen>\n"
      "  <auth>EXTERNAL</auth>\n";
  if (!services.empty()) text += "  <servicedir>" + services + "</servicedir>\n";
  text +=
      "  <policy context=\"default\">\n"
      "    <allow user=\"root\"/>\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n";
  return text;
}

// Settings that keep the screen still: no banner over the picture, no
// blanking, no animation between a change and the next frame, no screen
// lock (whose absence the shell otherwise announces in a notification).
constexpr const char* kSettings[][3] = {
    {"org.gnome.desktop.notifications", "show-banners", "false"},
    {"org.gnome.desktop.session", "idle-delay", "uint32 0"},
    {"org.gnome.desktop.interface", "enable-animations", "false"},
    {"org.gnome.desktop.lockdown", "disable-lock-screen", "true"},
    {"org.gnome.desktop.screensaver", "lock-enabled", "false"},
};

// The shell's log line that names Xwayland's display and the one Mutter
// keeps for its own helpers.
std::regex XDisplayLine() {
  // A log line with "Using public X11 display :0, (using :1 for" gives :0 as the first match and
  // :1 as the second. Start and Stop both use it, so a change in the shell's wording has to be
  // followed here alone.
  return std::regex("Using public X11 display (:[0-9]+), \\(using (:[0-9]+) for");
}

// Removes an X server's lock and socket that a killed Xwayland left behind.
void RemoveStaleXLock(const std::string& display) {
  // Display ":5" stands for /tmp/.X5-lock and /tmp/.X11-unix/X5. An empty name, from a session
  // whose display was not learnt, is passed over.
  if (display.size() < 2) return;
  const std::string number = display.substr(1);
  const std::string lock = "/tmp/.X" + number + "-lock";
  const std::string text = ReadWholeFile(lock);
  if (text.empty()) return;
  const pid_t owner = static_cast<pid_t>(std::atol(text.c_str()));
  // Signal 0 only asks whether the process exists. An error other than ESRCH, such as EPERM, still
  // means that it does. A living owner may be another X server that has taken the number, so its
  // files are left alone.
  if (owner > 0 && (::kill(owner, 0) == 0 || errno != ESRCH)) return;
  ::unlink(lock.c_str());
  ::unlink(("/tmp/.X11-unix/X" + number).c_str());
}

// How long the window manager and the compositor may take to put the known
// picture on the screen, and Xwayland to follow a new arrangement of the
// monitors, on a loaded machine.
constexpr milliseconds kShownWithin{30000};

// Where `shot` (a picture of the whole desktop, drawn at `factor` times the
// layout's pixels) does not show `pattern` with its top-left corner at the
// layout's x,y; empty where it does. At a factor of 1 every pixel must be
// exact. Resampled, each pixel must lie between the pattern's pixels around
// the point it was taken from, give or take a little rounding; the outer
// ring of pixels, where the picture's edge meets its surroundings, is left
// out.
std::string WherePatternDiffers(const TestPicture& shot, const TestPicture& pattern, int x, int y,
                                double factor) {
  // An exact comparison is enough, because PictureScale returns a plain 1 or a scale as Mutter
  // reported it.
  const bool exact = factor == 1;
  const int left = static_cast<int>(std::lround(x * factor));
  const int top = static_cast<int>(std::lround(y * factor));
  const int width = static_cast<int>(std::lround(pattern.width * factor));
  const int height = static_cast<int>(std::lround(pattern.height * factor));
  // Must stay ahead of the loops: they read through raw pointers and rely on the whole rectangle
  // lying inside the shot.
  if (left < 0 || top < 0 || left + width > shot.width || top + height > shot.height) {
    return "a " + std::to_string(width) + "x" + std::to_string(height) + " picture at " +
           std::to_string(left) + "," + std::to_string(top) + " does not fit in " +
           std::to_string(shot.width) + "x" + std::to_string(shot.height);
  }
  constexpr int kRounding = 2;
  const int ring = exact ? 0 : 1;
  const int slack = exact ? 0 : kRounding;
  // The pattern's columns (or rows) around the one a shot's column was taken from.
  const auto around = [factor, exact](int at, int size) {
    if (exact) return std::pair(at, at);
    // Maps pixel centres: with factor 2, shot column 3 has its centre at 3.5, which is 1.75 in the
    // pattern and 1.25 as an index, so it lies between columns 1 and 2. The clamp and the min keep
    // the pair inside: for a pattern 10 wide, column 19 gives 9.25 and the pair 9,9.
    const double from = (at + 0.5) / factor - 0.5;
    const int first = std::clamp(static_cast<int>(std::floor(from)), 0, size - 1);
    return std::pair(first, std::min(first + 1, size - 1));
  };
  std::vector<std::pair<int, int>> columns(static_cast<std::size_t>(width));
  // The column pairs are the same for each row, so they are worked out once.
  for (int column = 0; column < width; ++column) columns[column] = around(column, pattern.width);
  // The loops below see millions of pixels, and the sanitizer build runs
  // them unoptimised: they read plain arrays, with no call per pixel.
  for (int row = ring; row < height - ring; ++row) {
    const auto [top_row, bottom_row] = around(row, pattern.height);
    // The cast widens the row before the multiplication, so the offset is not computed in int.
    const Rgb* shot_row =
        shot.pixels.data() + static_cast<std::ptrdiff_t>(top + row) * shot.width + left;
    const Rgb* upper = pattern.pixels.data() + static_cast<std::ptrdiff_t>(top_row) * pattern.width;
    const Rgb* lower =
        pattern.pixels.data() + static_cast<std::ptrdiff_t>(bottom_row) * pattern.width;
    const std::pair<int, int>* spans = columns.data();
    for (int column = ring; column < width - ring; ++column) {
      const Rgb got = shot_row[column];
      // The four pattern pixels around the sampled point. A blend of them lies between their
      // lowest and highest value in each channel. In the exact case all four are the same pixel,
      // so the range shrinks to one value and the test becomes equality.
      const Rgb corners[] = {upper[spans[column].first], upper[spans[column].second],
                             lower[spans[column].first], lower[spans[column].second]};
      const std::uint8_t got_channels[] = {got.red, got.green, got.blue};
      bool differs = false;
      for (int channel = 0; channel < 3 && !differs; ++channel) {
        int low = 255;
        int high = 0;
        for (const Rgb& corner : corners) {
          const int value = channel == 0 ? corner.red : channel == 1 ? corner.green : corner.blue;
          if (value < low) low = value;
          if (value > high) high = value;
        }
        // If the corners' reds run from 10 to 200, a shot's red from 8 to 202 passes. The
        // arithmetic is in int, so low - slack may go below 0 without wrapping.
        differs = got_channels[channel] < low - slack || got_channels[channel] > high + slack;
      }
      if (differs) {
        // Counted in the shot's pixels from the picture's own top-left corner, not from that of
        // the desktop.
        return "differs first at " + std::to_string(column) + "," + std::to_string(row) +
               " of the shown picture: " + std::to_string(got.red) + "," +
               std::to_string(got.green) + "," + std::to_string(got.blue);
      }
    }
  }
  return {};
}

// The monitors' rectangles as Xwayland's RandR lists them (xrandr
// --listmonitors: " 0: +*XWAYLAND0 1280/338x720/190+0+0  XWAYLAND0").
std::vector<std::array<int, 4>> ListedMonitors(const std::string& listing) {
  // In "1280/338x720/190+0+0" the numbers after the slashes are millimetres; they must be present
  // but are not captured. The groups are width, height, x and y, and are stored as {0, 0, 1280,
  // 720}, with the position first. Positions may be negative.
  static const std::regex kMonitor(R"(([0-9]+)/[0-9]+x([0-9]+)/[0-9]+\+(-?[0-9]+)\+(-?[0-9]+))");
  std::vector<std::array<int, 4>> found;
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), kMonitor);
       it != std::sregex_iterator(); ++it) {
    found.push_back(
        {std::stoi((*it)[3]), std::stoi((*it)[4]), std::stoi((*it)[1]), std::stoi((*it)[2])});
  }
  // Sorted by x, then y, so the result does not depend on the order in which xrandr lists the
  // monitors. WaitUntilXwaylandFollows sorts its side in the same way.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

// `timeout` holds for each attempt, so three attempts may take about three times as long. A hang
// alone is retried; other failures are passed on at once. Stop is called by hand because the
// destructor does not run for an object whose constructor throws.
GnomeSession::GnomeSession(const std::vector<MonitorSize>& monitors, milliseconds timeout) {
  // Now and then GNOME Shell 43 hangs at start and never says it has
  // started: one start in a few dozen here, more often on a loaded machine.
  // A new session from nothing comes up; three hangs in a row would take a
  // fault of their own, which the test should then report.
  for (int attempt = 1;; ++attempt) {
    try {
      Start(monitors, timeout);
      return;
    } catch (const ShellNotReady& hang) {
      Stop();
      if (attempt == 3) throw;
      // Shown with the test's output, so that a hang seen can be studied.
      std::cerr << "starting a new session; attempt " << attempt << ": " << hang.what() << '\n';
    } catch (...) {
      Stop();
      throw;
    }
    // Start and Stop read an empty string as "not there yet". A display left over from the last
    // attempt would be handed to the next session's programs and would hide that the new shell
    // named none. x_authority_ needs no clearing, as ShellNotReady is thrown before Start sets it.
    folder_.clear();
    runtime_dir_.clear();
    x_display_.clear();
    x_services_display_.clear();
  }
}

GnomeSession::~GnomeSession() { Stop(); }

// Works through steps that depend on one another: folders, buses, settings, PipeWire, relay,
// shell, and then the waits for readiness. Pids and descriptors go into members as soon as they
// exist, so after an exception Stop can find what was started; the caller has to call it.
void GnomeSession::Start(const std::vector<MonitorSize>& monitors, milliseconds timeout) {
  if (monitors.empty()) throw std::invalid_argument("a session needs a monitor");
  const auto started = Clock::now();
  const auto deadline = started + timeout;

  char name[] = "/tmp/trevask-gnome-XXXXXX";
  if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = name;
  ::chmod(folder_.c_str(), 0755);  // the session's user must reach its folders below
  home_ = folder_ + "/home";
  runtime_dir_ = folder_ + "/run";
  services_dir_ = folder_ + "/services";
  MakeOwnedFolder(home_, user_id_, 0700);
  MakeOwnedFolder(runtime_dir_, user_id_, 0700);
  // The shell writes ShellPicture's files here as the session's user, who cannot create files in
  // the root-owned folder above.
  MakeOwnedFolder(folder_ + "/shell-pictures", user_id_, 0700);
  fs::create_directory(services_dir_);
  // Links instead of the system's own folder, so that StopPortals can take a service away from
  // this session without touching the system's files.
  for (const auto& entry : fs::directory_iterator("/usr/share/dbus-1/services")) {
    fs::create_symlink(entry.path(), fs::path(services_dir_) / entry.path().filename());
  }
  WriteWholeFile(folder_ + "/system-bus.conf",
                 BusConfig("system", runtime_dir_ + "/system_bus_socket", ""));
  WriteWholeFile(folder_ + "/session-bus.conf",
                 BusConfig("session", runtime_dir_ + "/bus", services_dir_));

  // Comes before the session bus because StartBus fills in system_bus_address_, which
  // Environment() passes on to the session bus and the services it starts.
  system_bus_pid_ =
      StartBus(folder_ + "/system-bus.conf",
               {"HOME=" + home_, "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime_dir_}, user_id_,
               system_bus_address_);
  // The session bus passes its own environment on to the services it
  // starts: the portal needs to know the desktop and the compositor.
  bus_address_ = "unix:path=" + runtime_dir_ + "/bus";
  // x_display_ and x_authority_ are still empty here, so DISPLAY and XAUTHORITY are left out.
  // WAYLAND_DISPLAY is included although the shell that will serve it does not run yet.
  std::vector<std::string> bus_environment;
  for (const auto& [key, value] : Environment()) {
    if (value) bus_environment.push_back(key + "=" + *value);
  }
  // It prints the address with its guid; the services were given the plain one.
  std::string address_with_guid;
  bus_pid_ = StartBus(folder_ + "/session-bus.conf", bus_environment, user_id_, address_with_guid);

  // Settings go in before the shell starts, so that it never shows what
  // they turn off.
  std::string settings;
  // Builds one shell command whose parts are joined by "&&" and closed by "true", so the first
  // setting that fails gives a non-zero exit status. The quotes keep a value such as "uint32 0"
  // one argument.
  for (const auto& setting : kSettings) {
    settings +=
        std::string("gsettings set ") + setting[0] + " " + setting[1] + " '" + setting[2] + "' && ";
  }
  settings += "true";
  const SessionRun set = Run({"sh", "-c", settings}, milliseconds(20000));
  if (set.exit_status != 0) throw std::runtime_error("gsettings failed: " + set.errors);

  // PipeWire carries Mutter's screen casts, and its session manager links a
  // stream's reader to the stream; the shell finds PipeWire as it starts.
  for (auto [program, pid] :
       {std::pair{"pipewire", &pipewire_pid_}, std::pair{"wireplumber", &wireplumber_pid_}}) {
    // PipeWire is listed first because wireplumber connects to it. `pid` points at the member, so
    // Stop knows about each process from the moment it runs.
    const std::string log_path = folder_ + "/" + program + ".log";
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) throw std::runtime_error("cannot open " + log_path);
    Child child;
    child.argv = {program};
    child.environment = bus_environment;
    child.user = user_id_;
    child.directory = home_;
    child.output = log;
    try {
      *pid = Spawn(child);
    } catch (...) {
      ::close(log);
      throw;
    }
    ::close(log);
    // pipewire-0 is PipeWire's socket: once it exists, the loop goes on to start wireplumber.
    // Nothing is waited for after wireplumber itself.
    if (std::string_view(program) != "pipewire") continue;
    while (!fs::exists(runtime_dir_ + "/pipewire-0")) {
      if (Clock::now() >= deadline) throw std::runtime_error("pipewire did not start");
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  // The shell reaches the bus through a relay, which can hold a call on its
  // way to the shell until the shell is stopped (StopShellAtCall).
  {
    // `input` carries commands to the relay and `output` its answers, one line each.
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(output, O_CLOEXEC) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      throw std::runtime_error("pipe failed");
    }
    // Our ends go into members at once, so Stop closes them if a later step throws. The relay's
    // ends are closed here after Spawn, so that its death shows as end of file.
    relay_input_ = input[1];
    relay_output_ = output[0];
    Child relay;
    relay.argv = {TREVASK_BUS_RELAY, runtime_dir_ + "/bus-relay", runtime_dir_ + "/bus"};
    relay.environment = {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime_dir_};
    relay.user = user_id_;
    relay.input = input[0];
    relay.output = output[1];
    try {
      relay_pid_ = Spawn(relay);
    } catch (...) {
      ::close(input[0]);
      ::close(output[1]);
      throw;
    }
    ::close(input[0]);
    ::close(output[1]);
    // The shell must not be started before this answer, because its bus address names the relay's
    // socket.
    const std::string said = ReadLine(relay_output_, milliseconds(10000));
    if (said != "ready") throw std::runtime_error("the bus relay did not start: " + said);
  }

  const std::string log_path = folder_ + "/shell.log";
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) throw std::runtime_error("cannot open " + log_path);
  Child shell;
  shell.argv = {"gnome-shell", "--headless", "--wayland", "--wayland-display=" + wayland_display_};
  // One --virtual-monitor with its size, such as 1280x720, for each monitor asked for.
  for (const MonitorSize& size : monitors) {
    shell.argv.push_back("--virtual-monitor");
    shell.argv.push_back(std::to_string(size.width) + "x" + std::to_string(size.height));
  }
  // The shell makes these displays and gives their names to its children itself.
  for (const auto& [key, value] : Environment()) {
    if (!value || key == "WAYLAND_DISPLAY" || key == "DISPLAY" || key == "XAUTHORITY") continue;
    // The shell alone gets the relay's address. Other programs and this process connect to the bus
    // directly, yet their calls to the shell still reach it through the relay.
    shell.environment.push_back(
        key + "=" +
        (key == "DBUS_SESSION_BUS_ADDRESS" ? "unix:path=" + runtime_dir_ + "/bus-relay" : *value));
  }
  shell.user = user_id_;
  shell.directory = home_;
  shell.output = log;
  try {
    shell_pid_ = Spawn(shell);
  } catch (...) {
    ::close(log);
    throw;
  }
  ::close(log);

  // Ready: the log says so and the shell answers on the bus.
  const std::regex display_line = XDisplayLine();
  for (;;) {
    if (!IsAlive(shell_pid_)) {
      // IsAlive has just reaped the shell, so Stop must not signal this pid any more.
      shell_pid_ = -1;
      throw std::runtime_error("gnome-shell ended at start:\n" + Tail(ShellLog()));
    }
    const std::string text = ShellLog();
    if (text.find("GNOME Shell started") != std::string::npos) {
      try {
        // The connection is made anew on each round; a failure to connect or to get an answer is
        // caught below and simply leads to another round.
        Bus bus(bus_address_);
        BusError error;
        char* version = nullptr;
        error.Check(sd_bus_get_property_string(bus.Get(), kShell, "/org/gnome/Shell", kShell,
                                               "ShellVersion", error.Get(), &version),
                    "ShellVersion");
        // sd-bus returns a string allocated with malloc, which the caller has to free. The value
        // does not matter, only that the shell answered.
        std::free(version);
        std::smatch match;
        if (std::regex_search(text, match, display_line)) {
          x_display_ = match[1];
          x_services_display_ = match[2];
        }
        break;
      } catch (const std::runtime_error&) {
        // Not on the bus yet: try again below.
      }
    }
    if (Clock::now() >= deadline) {
      // The one place that throws ShellNotReady, and so the one failure for which the constructor
      // starts a new session.
      throw ShellNotReady("gnome-shell did not become ready:\n" + Tail(text));
    }
    std::this_thread::sleep_for(milliseconds(100));
  }
  if (x_display_.empty()) throw std::runtime_error("no Xwayland display in the shell's log");
  // The end of the file's name differs from run to run, so it is looked up by its beginning. X
  // clients need it as XAUTHORITY.
  for (const auto& entry : fs::directory_iterator(runtime_dir_)) {
    if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth.")) {
      x_authority_ = entry.path().string();
    }
  }
  if (x_authority_.empty()) throw std::runtime_error("Mutter wrote no Xwayland cookie file");

  SetScreenshotPermission(true);
  // The shell starts in the overview, which hides every window.
  Bus bus(bus_address_);
  // Sets the property and then reads it back, because an accepted call does not prove that the
  // overview has closed. Both steps are repeated until it reads as closed.
  for (;;) {
    BusError error;
    error.Check(sd_bus_set_property(bus.Get(), kShell, "/org/gnome/Shell", kShell, "OverviewActive",
                                    error.Get(), "b", 0),
                "OverviewActive");
    int active = 1;
    BusError read_error;
    read_error.Check(sd_bus_get_property_trivial(bus.Get(), kShell, "/org/gnome/Shell", kShell,
                                                 "OverviewActive", read_error.Get(), 'b', &active),
                     "OverviewActive");
    if (active == 0) break;
    if (Clock::now() >= deadline) throw std::runtime_error("the overview stays open");
    std::this_thread::sleep_for(milliseconds(100));
  }
  // Measures this attempt alone: `started` is taken anew on each call, so earlier hung attempts do
  // not count.
  startup_time_ = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
}

// Sends the relay one line, "hold <interface> <member>", and waits for "holding". Returning only
// after that answer means that a matching call made from then on is met by the relay. holding_
// stays set until Stop, so a second request in the same session is refused.
void GnomeSession::StopShellAtCall(const std::string& interface, const std::string& member) {
  if (holding_) throw std::logic_error("one hold a session");
  const std::string command = "hold " + interface + " " + member + "\n";
  // A partly written command counts as a failure, since the relay would get a broken line.
  if (::write(relay_input_, command.data(), command.size()) !=
      static_cast<ssize_t>(command.size())) {
    throw std::runtime_error("cannot reach the bus relay");
  }
  const std::string said = ReadLine(relay_output_, milliseconds(10000));
  if (said != "holding") throw std::runtime_error("the bus relay cannot hold the call: " + said);
  holding_ = true;
}

// Waits up to one second for the relay's "stopped <pid>" and checks that the pid is the shell's. A
// yes is remembered, because the line can be read from the pipe just once. Silence gives false and
// the question can be asked again; without a hold the answer is false at once.
bool GnomeSession::ShellStoppedAtCall() {
  if (!shell_stopped_at_call_ && holding_) {
    const std::string said = ReadLine(relay_output_, milliseconds(1000));
    if (!said.empty() && said != "stopped " + std::to_string(shell_pid_)) {
      throw std::runtime_error("the bus relay stopped another process: " + said);
    }
    shell_stopped_at_call_ = !said.empty();
  }
  return shell_stopped_at_call_;
}

// Also runs after a Start that failed halfway, so each step first checks whether its pid,
// descriptor or path was ever set. Calling it a second time finds the pids and descriptors at -1.
void GnomeSession::Stop() noexcept {
  HidePicture();
  if (shell_pid_ > 0) {
    // Gently first: on SIGTERM the shell takes Xwayland down with its lock
    // files; a stopped shell (SIGSTOP tests) must be woken to hear it.
    ::kill(shell_pid_, SIGCONT);
    ::kill(shell_pid_, SIGTERM);
    // Eight seconds for an orderly end, then SIGKILL.
    if (!Reap(shell_pid_, milliseconds(8000))) KillAndReap(shell_pid_);
    shell_pid_ = -1;
  }
  // After the shell, which may still speak to the bus as it ends.
  KillAndReap(relay_pid_);
  KillAndReap(wireplumber_pid_);
  KillAndReap(pipewire_pid_);
  for (int* fd : {&relay_input_, &relay_output_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  holding_ = false;
  shell_stopped_at_call_ = false;
  // Without this guard an empty path would make ProcessesOf look for a bare "XDG_RUNTIME_DIR=",
  // which could match processes foreign to the session.
  if (!runtime_dir_.empty()) {
    // The buses go first so that nothing new is started while the rest go.
    for (pid_t* bus : {&bus_pid_, &system_bus_pid_}) KillAndReap(*bus);
    // Repeated because a process may start another between the listing and the kill. With 50 ms a
    // round it gives up after about five seconds.
    for (int round = 0; round < 100; ++round) {
      const std::vector<pid_t> left = ProcessesOf(runtime_dir_);
      if (left.empty()) break;
      for (pid_t pid : left) ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  KillAndReap(bus_pid_);
  KillAndReap(system_bus_pid_);
  if (x_display_.empty() && !folder_.empty()) {
    // A shell that never became ready may still have started Xwayland.
    std::smatch match;
    const std::string log = ShellLog();
    if (std::regex_search(log, match, XDisplayLine())) {
      x_display_ = match[1];
      x_services_display_ = match[2];
    }
  }
  // Has to follow the kills above, as a lock whose owner still runs is left in place.
  for (const std::string& display : {x_display_, x_services_display_}) RemoveStaleXLock(display);
  if (!folder_.empty()) {
    // The document portal may have mounted its FUSE folder in there.
    std::istringstream mounts(ReadWholeFile("/proc/self/mounts"));
    std::string device, point, rest;
    // Takes the device and the mount point from each line and lets getline swallow the rest, so
    // that the next round starts on a new line.
    while (mounts >> device >> point && std::getline(mounts, rest)) {
      // Must happen before the folder is removed, so that the removal does not walk into a mounted
      // file system. MNT_DETACH takes the mount out of the tree even while something still uses
      // it.
      if (point.starts_with(folder_ + "/")) ::umount2(point.c_str(), MNT_DETACH);
    }
    // The overload with an error code does not throw for files it cannot remove, as befits a
    // noexcept function. It removes the links in the services folder, not the files they point to.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

std::string GnomeSession::ShellLog() const { return ReadWholeFile(folder_ + "/shell.log"); }

// The variables for a program of the session, as far as they are known at the time of the call. An
// entry without a value means that the variable must be absent, not empty, and callers skip it.
// XDG_RUNTIME_DIR is also what ProcessesOf recognises the session's processes by, so programs must
// be started with it.
std::map<std::string, std::optional<std::string>> GnomeSession::Environment() const {
  std::map<std::string, std::optional<std::string>> variables = {
      {"HOME", home_},
      {"USER", "nobody"},
      {"LOGNAME", "nobody"},
      {"SHELL", "/bin/sh"},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"XDG_RUNTIME_DIR", runtime_dir_},
      {"XDG_CURRENT_DESKTOP", "GNOME"},
      {"XDG_SESSION_DESKTOP", "gnome"},
      {"XDG_SESSION_TYPE", "wayland"},
      {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
      {"DBUS_SYSTEM_BUS_ADDRESS", system_bus_address_},
      {"WAYLAND_DISPLAY", wayland_display_},
      {"DISPLAY", x_display_.empty() ? std::nullopt : std::optional(x_display_)},
      {"XAUTHORITY", x_authority_.empty() ? std::nullopt : std::optional(x_authority_)},
  };
  return variables;
}

SessionRun GnomeSession::Run(const std::vector<std::string>& command, milliseconds timeout,
                             const std::map<std::string, std::string>& extra) const {
  // Output is captured in files instead of pipes: a command that prints a lot cannot block on a
  // full pipe, and a background process that keeps the output open does not hold up the return.
  // The files are opened here and passed as descriptors, so the session's user needs no right to
  // create them.
  char output_name[4096], errors_name[4096];
  std::snprintf(output_name, sizeof output_name, "%s/run-output-XXXXXX", folder_.c_str());
  std::snprintf(errors_name, sizeof errors_name, "%s/run-errors-XXXXXX", folder_.c_str());
  const int output = ::mkostemp(output_name, O_CLOEXEC);
  const int errors = ::mkostemp(errors_name, O_CLOEXEC);
  if (output < 0 || errors < 0) throw std::runtime_error("cannot capture a command's output");

  Child child;
  child.argv = command;
  std::map<std::string, std::string> variables;
  for (const auto& [key, value] : Environment()) {
    if (value) variables[key] = *value;
  }
  // Comes last, so that the caller's values win over the session's.
  for (const auto& [key, value] : extra) variables[key] = value;
  for (const auto& [key, value] : variables) child.environment.push_back(key + "=" + value);
  child.user = user_id_;
  child.directory = home_;
  child.output = output;
  child.errors = errors;
  SessionRun run;
  pid_t pid = -1;
  try {
    pid = Spawn(child);
  } catch (...) {
    ::close(output);
    ::close(errors);
    throw;
  }
  ::close(output);
  ::close(errors);
  const auto deadline = Clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // After a timeout the command itself is killed and reaped, while processes it started are left
    // for Stop. What was printed until then is still returned.
    if (Clock::now() > deadline) {
      run.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  // After a timeout or a death by signal, exit_status keeps the value that SessionRun starts with.
  if (!run.timed_out && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  run.output = ReadWholeFile(output_name);
  run.errors = ReadWholeFile(errors_name);
  ::unlink(output_name);
  ::unlink(errors_name);
  return run;
}

std::vector<SessionMonitor> GnomeSession::Monitors() const {
  Bus bus(bus_address_);
  std::vector<SessionMonitor> monitors;
  for (const MonitorState& monitor : ReadDisplayState(bus.Get()).monitors) {
    monitors.push_back(monitor.shown);
  }
  return monitors;
}

void GnomeSession::MakePrimary(std::size_t index) {
  Bus bus(bus_address_);
  DisplayState state = ReadDisplayState(bus.Get());
  if (index >= state.monitors.size()) throw std::out_of_range("no such monitor");
  // Sets the flag on one monitor and clears it on the others, so the configuration sent has
  // exactly one primary.
  for (std::size_t i = 0; i < state.monitors.size(); ++i) {
    state.monitors[i].shown.primary = i == index;
  }
  ApplyDisplayState(bus.Get(), state);
  WaitUntilXwaylandFollows();
}

void GnomeSession::SetScale(std::size_t index, double scale) {
  Bus bus(bus_address_);
  DisplayState state = ReadDisplayState(bus.Get());
  if (index >= state.monitors.size()) throw std::out_of_range("no such monitor");
  // Positions are left as they were, though a new scale can change the monitor's size in the
  // layout. If Mutter refuses the result, ApplyDisplayState throws.
  state.monitors[index].shown.scale = scale;
  ApplyDisplayState(bus.Get(), state);
  WaitUntilXwaylandFollows();
}

void GnomeSession::Configure(const std::vector<MonitorSetting>& settings, bool logical) {
  Bus bus(bus_address_);
  DisplayState state = ReadDisplayState(bus.Get());
  // Settings are matched to monitors by index, in the order ReadDisplayState sorts them, so a
  // partial list is refused.
  if (settings.size() != state.monitors.size()) throw std::out_of_range("one setting per monitor");
  if (!state.mode_may_change && logical != state.logical) {
    // Mutter lets a configuration choose its layout mode only with this
    // feature, which also makes the logical mode its default.
    const SessionRun set = Run({"gsettings", "set", "org.gnome.mutter", "experimental-features",
                                "['scale-monitor-framebuffer']"});
    if (set.exit_status != 0) throw std::runtime_error("gsettings failed: " + set.errors);
    const auto deadline = Clock::now() + milliseconds(10000);
    // Reads into `state` itself, so when the loop ends the serial is that of the state after the
    // setting took effect. The serial read before it may be outdated by then.
    while (!(state = ReadDisplayState(bus.Get())).mode_may_change) {
      if (Clock::now() >= deadline) throw std::runtime_error("the layout mode stays fixed");
      std::this_thread::sleep_for(milliseconds(50));
    }
  }
  // Set after the loop, which overwrites the state with what Mutter reports. The positions below
  // are in the units of the layout chosen here.
  state.logical = logical;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    state.monitors[i].shown.x = settings[i].x;
    state.monitors[i].shown.y = settings[i].y;
    state.monitors[i].shown.scale = settings[i].scale;
    state.monitors[i].shown.primary = settings[i].primary;
  }
  ApplyDisplayState(bus.Get(), state);
  WaitUntilXwaylandFollows();
}

bool GnomeSession::LogicalLayout() const {
  Bus bus(bus_address_);
  return ReadDisplayState(bus.Get()).logical;
}

void GnomeSession::SetScreenshotPermission(bool allowed) {
  Bus bus(bus_address_);
  BusError error;
  // The arguments after "sbssas" are the table, whether to create it if missing, the entry, the
  // application, and an array of strings preceded by its length, 1.
  error.Check(sd_bus_call_method(bus.Get(), "org.freedesktop.impl.portal.PermissionStore",
                                 "/org/freedesktop/impl/portal/PermissionStore",
                                 "org.freedesktop.impl.portal.PermissionStore", "SetPermission",
                                 error.Get(), nullptr, "sbssas", "screenshot", 1, "screenshot", "",
                                 1, allowed ? "yes" : "no"),
              "SetPermission");
}

// Keeps the portals from coming back. The order matters: the service files go first, then the bus
// is told to read its folder again, and the processes are ended last. Killed any earlier, a portal
// could be started again by the next call to its name.
void GnomeSession::StopPortals() {
  for (const char* service : kPortalServices) {
    ::unlink((services_dir_ + "/" + service + ".service").c_str());
  }
  Bus bus(bus_address_);
  {
    BusError error;
    error.Check(
        sd_bus_call_method(bus.Get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ReloadConfig", error.Get(), nullptr, ""),
        "ReloadConfig");
  }
  EndPortals();
}

// Ends the running portals and changes the environment for the next ones, but starts none itself:
// the bus does that when a call next needs them. A portal still running would keep its old
// environment.
void GnomeSession::RestartPortals(bool with_back_ends) {
  EndPortals();
  // The portal finds its back-ends through the files in this folder; an
  // empty one leaves it with none. The bus hands the variable to the
  // portal it starts next.
  const std::string folder =
      with_back_ends ? "/usr/share/xdg-desktop-portal/portals" : folder_ + "/no-portals";
  fs::create_directories(folder);
  const SessionRun update =
      Run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.UpdateActivationEnvironment",
           "{'XDG_DESKTOP_PORTAL_DIR': '" + folder + "'}"});
  if (update.exit_status != 0) {
    throw std::runtime_error("UpdateActivationEnvironment failed: " + update.errors);
  }
}

void GnomeSession::EndPortals() {
  Bus bus(bus_address_);
  for (const pid_t pid : Processes()) {
    const std::string name = ReadWholeFile("/proc/" + std::to_string(pid) + "/comm");
    // The kernel cuts a process name in comm to 15 characters, which is the length of this prefix.
    // It therefore matches the portal and its back-ends alike, and a longer prefix would match
    // nothing.
    if (name.starts_with("xdg-desktop-por")) ::kill(pid, SIGKILL);
  }
  // A killed process keeps its bus name until the daemon notices the closed connection, so the
  // names are polled. NameHasOwner does not start a service, unlike a call to the name itself.
  const auto deadline = Clock::now() + milliseconds(10000);
  for (;;) {
    bool owned = false;
    for (const char* service : kPortalServices) {
      BusError error;
      sd_bus_message* raw = nullptr;
      error.Check(sd_bus_call_method(bus.Get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner", error.Get(), &raw, "s",
                                     service),
                  "NameHasOwner");
      Message reply(raw);
      int has_owner = 0;
      Check(sd_bus_message_read(reply.get(), "b", &has_owner), "NameHasOwner");
      // Collects over the three names, so the function returns only after a round in which none
      // had an owner.
      owned = owned || has_owner != 0;
    }
    if (!owned) return;
    if (Clock::now() >= deadline) throw std::runtime_error("the portal does not go away");
    std::this_thread::sleep_for(milliseconds(50));
  }
}

// Leaves the picture on the screen until HidePicture. There are two waits: first for the helper to
// report where the window stands, then for the shell's own picture to show the pattern there. x, y
// and the size are in layout units.
void GnomeSession::ShowPicture(int x, int y, int width, int height) {
  HidePicture();
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    throw std::runtime_error("pipe failed");
  }
  const std::string errors_path = folder_ + "/picture.log";
  const int errors = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Child child;
  child.argv = {TREVASK_GNOME_SHOW_PICTURE, std::to_string(x), std::to_string(y),
                std::to_string(width), std::to_string(height)};
  for (const auto& [key, value] : Environment()) {
    if (value) child.environment.push_back(key + "=" + *value);
  }
  child.user = user_id_;
  child.directory = home_;
  child.input = input[0];
  child.output = output[1];
  child.errors = errors;
  try {
    picture_pid_ = Spawn(child);
  } catch (...) {
    for (int fd : {input[0], input[1], output[0], output[1], errors}) ::close(fd);
    throw;
  }
  for (int fd : {input[0], output[1], errors}) ::close(fd);
  // This open end is kept while the picture is shown; HidePicture closes it to tell the helper to
  // finish. The pipe is close-on-exec, so no other program started meanwhile holds a copy that
  // would keep it open.
  picture_input_ = input[1];
  const std::string line = ReadLine(output[0], kShownWithin);
  ::close(output[0]);
  const std::string wanted = "shown " + std::to_string(x) + " " + std::to_string(y) + " " +
                             std::to_string(width) + " " + std::to_string(height);
  // The helper repeats the place and size it got, such as "shown 10 20 300 200", and any
  // difference counts as a failure. An empty line means that it ended or stayed silent, in which
  // case its error log is quoted instead.
  if (line != wanted) {
    HidePicture();
    throw std::runtime_error("the known picture was not shown where asked: " +
                             (line.empty() ? ReadWholeFile(errors_path) : line));
  }
  // The window manager has placed the window; the compositor draws it in a
  // frame of its own time. The shell's own picture of the screen says when.
  const double factor = PictureScale();
  const TestPicture pattern = MakeTestPattern(width, height);
  // A fresh limit, so both waits together may take up to about twice kShownWithin.
  const auto deadline = Clock::now() + kShownWithin;
  std::string differs;
  for (;;) {
    differs = WherePatternDiffers(ShellPicture(), pattern, x, y, factor);
    // Success leaves the helper running, with picture_pid_ and picture_input_ set.
    if (differs.empty()) return;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  HidePicture();
  throw std::runtime_error("the known picture did not reach the screen: " + differs);
}

// The factor between layout units and pixels in ShellPicture's image. In the physical layout they
// are the same. In the logical layout the whole desktop is drawn at the largest scale: with
// monitors at 1 and 2 the factor is 2, and the part from the monitor at scale 1 is enlarged.
double GnomeSession::PictureScale() const {
  Bus bus(bus_address_);
  const DisplayState state = ReadDisplayState(bus.Get());
  if (!state.logical) return 1;
  double largest = 0;
  for (const MonitorState& monitor : state.monitors) {
    largest = std::max(largest, monitor.shown.scale);
  }
  return largest > 0 ? largest : 1;
}

TestPicture GnomeSession::ShellPicture() const {
  const std::string path = folder_ + "/shell-pictures/screen.png";
  {
    Bus bus(bus_address_);
    // The shell takes pictures only for the few programs of the desktop
    // that may ask, known by the names they own on the bus: this connection
    // holds the screenshot tool's name for the call, and gives it up again
    // before another program may want it.
    constexpr const char* kTool = "org.gnome.Screenshot";
    Check(sd_bus_request_name(bus.Get(), kTool, 0), "RequestName org.gnome.Screenshot");
    BusError error;
    sd_bus_message* raw = nullptr;
    // The two zeros leave out the mouse pointer and the flash. The result is kept instead of being
    // checked at once, so that the tool's name is given up first even when the call fails.
    const int called = sd_bus_call_method(bus.Get(), kShell, "/org/gnome/Shell/Screenshot",
                                          "org.gnome.Shell.Screenshot", "Screenshot", error.Get(),
                                          &raw, "bbs", 0, 0, path.c_str());
    Message reply(raw);
    Check(sd_bus_release_name(bus.Get(), kTool), "ReleaseName org.gnome.Screenshot");
    error.Check(called, "the shell's Screenshot");
    int taken = 0;
    const char* used = nullptr;
    Check(sd_bus_message_read(reply.get(), "bs", &taken, &used), "the shell's Screenshot");
    // The call can succeed and still report that no picture was taken.
    if (taken == 0) throw std::runtime_error("the shell took no picture");
  }
  TestPicture picture = ReadPng(path);
  // Removed after reading, so that a later call cannot mistake an old picture for its own.
  fs::remove(path);
  return picture;
}

// Xwayland learns of a new arrangement some time after Mutter has applied it. Waiting here keeps a
// caller from measuring X windows against the old one. The rectangles wanted are read once, after
// the change, and must match xrandr's list exactly, in number as well as in place and size.
void GnomeSession::WaitUntilXwaylandFollows() {
  std::vector<std::array<int, 4>> wanted;
  for (const SessionMonitor& monitor : Monitors()) {
    wanted.push_back({monitor.x, monitor.y, monitor.width, monitor.height});
  }
  std::sort(wanted.begin(), wanted.end());
  const auto deadline = Clock::now() + kShownWithin;
  for (;;) {
    const SessionRun listed = Run({"xrandr", "--listmonitors"});
    if (listed.exit_status == 0 && ListedMonitors(listed.output) == wanted) return;
    if (Clock::now() >= deadline) {
      throw std::runtime_error("Xwayland does not list the monitors where Mutter has them:\n" +
                               listed.output + listed.errors);
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
}

// Closes the helper's input, gives it two seconds to end by itself and then kills it. Without a
// picture it does nothing, so ShowPicture and Stop call it without asking first.
void GnomeSession::HidePicture() {
  if (picture_input_ >= 0) {
    ::close(picture_input_);
    picture_input_ = -1;
  }
  if (picture_pid_ > 0) {
    if (!Reap(picture_pid_, milliseconds(2000))) KillAndReap(picture_pid_);
    picture_pid_ = -1;
  }
}

std::vector<pid_t> GnomeSession::Processes() const { return ProcessesOf(runtime_dir_); }

// Finds processes by the environment they were started with, so services started by the bus and
// programs in sessions of their own are found too, although they are not our children. The whole
// variable is compared, so a folder whose path merely begins the same does not match.
std::vector<pid_t> GnomeSession::ProcessesOf(const std::string& runtime_dir) {
  const std::string marker = "XDG_RUNTIME_DIR=" + runtime_dir;
  std::vector<pid_t> found;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc.get())) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    // Names in /proc that are not numbers, such as "self", turn into 0 and are skipped.
    if (pid <= 0) continue;
    // A zombie's environment reads empty: only live processes count.
    const std::string environment =
        ReadWholeFile("/proc/" + std::string(entry->d_name) + "/environ");
    std::size_t start = 0;
    while (start < environment.size()) {
      // Variables in environ are separated by null bytes. The last one may lack its end mark, in
      // which case the rest of the text is taken as the variable.
      const std::size_t end = environment.find('\0', start);
      const std::string_view variable(
          environment.data() + start,
          (end == std::string::npos ? environment.size() : end) - start);
      if (variable == marker) {
        found.push_back(pid);
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return found;
}

}  // namespace trevask::testing
