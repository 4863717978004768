#include "wayland/weston_session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

namespace trevask::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

}  // namespace

WestonSession::WestonSession(const WestonOptions& options) {
  try {
    runtime_dir_ = folder_.MakeFolder("run");
    const std::string home = folder_.MakeFolder("home");
    std::vector<std::string> argv = {
        "weston",
        "--backend=headless-backend.so",
        "--use-pixman",
        "--width=" + std::to_string(options.width),
        "--height=" + std::to_string(options.height),
        "--shell=" + options.shell,
        "--socket=" + socket_name_,
        // No weston.ini from the user's folders, and no screen blanking.
        "--no-config",
        "--idle-time=0",
    };
    if (options.xwayland) argv.emplace_back("--xwayland");
    const Environment environment = {
        {"HOME", home},
        {"XDG_RUNTIME_DIR", runtime_dir_},
        {kSessionMarker, folder_.Path()},
    };
    pid_ = StartAsSessionUser(argv, environment, home, folder_.Path() + "/weston.log");
    WaitUntilUp(options);
  } catch (...) {
    EndAll();
    throw;
  }
}

WestonSession::~WestonSession() { EndAll(); }

void WestonSession::WaitUntilUp(const WestonOptions& options) {
  const auto deadline = Clock::now() + options.start_timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      throw std::runtime_error("weston ended:\n" + FileTail(folder_.Path() + "/weston.log", 2000));
    }
    // Weston makes its socket once its back-end and outputs are there;
    // clients that connect before its loop runs wait in the backlog.
    if (TakesConnections(SocketPath())) return;
    std::this_thread::sleep_for(milliseconds(20));
  }
  throw std::runtime_error("weston did not come up:\n" +
                           FileTail(folder_.Path() + "/weston.log", 2000));
}

void WestonSession::EndAll() {
  std::vector<pid_t> started = MarkedProcesses(folder_.Path());
  if (pid_ > 0 && !reaped_) EndChild(pid_, milliseconds(5000));
  reaped_ = true;
  std::erase(started, pid_);
  // The shell's helpers and Xwayland are weston's children, orphans by now,
  // and may be on their way out.
  EndMarkedProcesses(folder_.Path(), milliseconds(2000), std::move(started));
}

Environment WestonSession::ClientEnvironment() const {
  return {{"XDG_RUNTIME_DIR", runtime_dir_}, {"WAYLAND_DISPLAY", socket_name_}};
}

std::vector<pid_t> WestonSession::Processes() const { return MarkedProcesses(folder_.Path()); }

}  // namespace trevask::testing
