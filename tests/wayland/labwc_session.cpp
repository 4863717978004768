/*
 * Runs a headless labwc in a session folder of its own and lets tests start clients on it, picture
 * it with grim and read its window lists. The constructor writes the configuration, starts labwc,
 * then polls until its socket takes connections; the other methods build on the runtime folder and
 * socket name found there. Both the destructor and a failed constructor end through EndAll. The
 * window list functions need no session, just an environment: they run a separate client and join
 * the two kinds of line it prints.
 */
#include "wayland/labwc_session.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/poll.h"

namespace trevask::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kListTimeout{20000};

// labwc's configuration: a rule per program that moves its windows.
std::string RcXml(const std::map<std::string, std::pair<int, int>>& places) {
  // With places {"p", {40, 30}} the rule reads identifier="p", x="40", y="30". The app_id goes in
  // as it is, so it must hold no character that XML would need escaped. An empty map leaves
  // windowRules empty.
  std::string text = "<?xml version=\"1.0\"?>\n<labwc_config>\n  <windowRules>\n";
  for (const auto& [app_id, corner] : places) {
    text += "    <windowRule identifier=\"" + app_id + "\"><action name=\"MoveTo\" x=\"" +
            std::to_string(corner.first) + "\" y=\"" + std::to_string(corner.second) +
            "\"/></windowRule>\n";
  }
  return text + "  </windowRules>\n</labwc_config>\n";
}

}  // namespace

std::optional<std::string> FindWindowCopyCompositors(std::string& why_not) {
  const char* folder = std::getenv("TREVASK_TEST_WLROOTS");
  // Unset and empty count alike and give a reason to skip; a folder that lacks a program throws
  // below, so a wrong path fails the test.
  if (folder == nullptr || *folder == 0) {
    why_not = "TREVASK_TEST_WLROOTS names no folder of compositors on wlroots 0.20";
    return std::nullopt;
  }
  for (const char* program : {"bin/sway", "bin/swaymsg", "bin/labwc", "bin/grim"}) {
    if (!fs::is_regular_file(fs::path(folder) / program)) {
      throw std::runtime_error(std::string("TREVASK_TEST_WLROOTS=") + folder + " holds no " +
                               program);
    }
  }
  return folder;
}

LabwcSession::LabwcSession(const LabwcOptions& options) : grim_(options.folder + "/bin/grim") {
  try {
    runtime_dir_ = folder_.MakeFolder("run");
    const std::string home = folder_.MakeFolder("home");
    const std::string config = folder_.MakeFolder("config");
    folder_.WriteFile("config/rc.xml", RcXml(options.places));
    // The marker holds the session folder's path, the same value Processes() searches by.
    // StartClient sets it too, so clients are found along with labwc.
    const Environment environment = {
        {"HOME", home},
        {"LANG", "C.UTF-8"},
        {"XDG_RUNTIME_DIR", runtime_dir_},
        {"WLR_BACKENDS", "headless"},
        {"WLR_RENDERER", "pixman"},
        {"WLR_LIBINPUT_NO_DEVICES", "1"},
        {kSessionMarker, folder_.Path()},
    };
    pid_ = StartAsSessionUser({options.folder + "/bin/labwc", "-C", config}, environment, home,
                              folder_.Path() + "/labwc.log");
    const auto deadline = Clock::now() + options.start_timeout;
    while (true) {
      int status = 0;
      // WNOHANG gives 0 while labwc runs. Looking here first reports an early exit with its log at
      // once, not after the whole start timeout.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process is collected now and its pid may be given to another, so EndSession has to
        // know.
        reaped_ = true;
        throw std::runtime_error("labwc ended:\n" + FileTail(folder_.Path() + "/labwc.log", 2000));
      }
      // The name is kept once found; later rounds only try to connect.
      if (socket_name_.empty()) socket_name_ = FindWaylandSocket(runtime_dir_);
      // Clients that connect before its loop runs wait in the backlog.
      if (!socket_name_.empty() && TakesConnections(SocketPath())) break;
      // Checked after the attempt, so even a timeout of zero gets one try.
      if (Clock::now() >= deadline) {
        throw std::runtime_error("labwc did not come up:\n" +
                                 FileTail(folder_.Path() + "/labwc.log", 2000));
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so labwc has to be ended here.
    EndAll();
    throw;
  }
}

LabwcSession::~LabwcSession() { EndAll(); }

void LabwcSession::EndAll() { EndSession(clients_, pid_, reaped_, folder_.Path()); }

Environment LabwcSession::ClientEnvironment() const {
  return {{"XDG_RUNTIME_DIR", runtime_dir_}, {"WAYLAND_DISPLAY", socket_name_}};
}

pid_t LabwcSession::StartClient(const std::vector<std::string>& argv) {
  const Environment environment = {{"HOME", folder_.Path() + "/home"},
                                   {"LANG", "C.UTF-8"},
                                   {"XDG_RUNTIME_DIR", runtime_dir_},
                                   {"WAYLAND_DISPLAY", socket_name_},
                                   {kSessionMarker, folder_.Path()}};
  const pid_t pid = StartAsSessionUser(argv, environment, folder_.Path() + "/home",
                                       folder_.Path() + "/clients.log");
  // Recorded so that EndAll can hand it to EndSession.
  clients_.push_back(pid);
  return pid;
}

GrimPicture LabwcSession::Grim() const {
  return RunGrim(grim_, {"-t", "ppm", "-"}, ClientEnvironment());
}

GrimPicture LabwcSession::GrimWindow(const std::string& identifier) const {
  // The identifier is the one ReadListedWindows gives; the last "-" sends the picture to standard
  // output.
  return RunGrim(grim_, {"-T", identifier, "-t", "ppm", "-"}, ClientEnvironment());
}

std::vector<pid_t> LabwcSession::Processes() const { return MarkedProcesses(folder_.Path()); }

std::vector<ListedWindow> ReadListedWindows(const Environment& environment) {
  const CommandResult run = RunCommand({TREVASK_WAYLAND_TOPLEVEL_LIST}, environment, kListTimeout);
  if (run.exit_status != 0) {
    throw std::runtime_error("the window list client failed: " + run.errors);
  }
  std::vector<ListedWindow> windows;
  // State lines carry no identifier, so they are kept apart and matched by program and title once
  // all lines are read.
  std::vector<ListedWindow> states;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind;
    ListedWindow window;
    // Fields split at white space, which works because the client prints spaces as underscores and
    // an empty text as "-". Lines of another kind are passed over.
    fields >> kind;
    if (kind == "listed") {
      fields >> window.identifier >> window.app_id >> window.title;
      windows.push_back(window);
    } else if (kind == "state") {
      fields >> window.activated >> window.minimized >> window.app_id >> window.title;
      states.push_back(window);
    }
  }
  for (ListedWindow& window : windows) {
    int matches = 0;
    for (const ListedWindow& state : states) {
      if (state.app_id != window.app_id || state.title != window.title) continue;
      ++matches;
      window.activated = state.activated;
      window.minimized = state.minimized;
    }
    // Two states with the same program and title make matches 2, and the last one's flags would
    // stand; they are cleared, as nothing tells which is meant.
    if (matches != 1) window.activated = window.minimized = false;
  }
  return windows;
}

std::optional<ListedWindow> WaitForListedWindow(const Environment& environment,
                                                const std::string& title) {
  std::optional<ListedWindow> found;
  PollUntil(
      [&] {
        for (const ListedWindow& window : ReadListedWindows(environment)) {
          // With several windows of that title, the last one listed is returned.
          if (window.title == title) found = window;
        }
        return found.has_value();
      },
      kWindowBound);
  return found;
}

}  // namespace trevask::testing
