// What the test compositors (sway, labwc, weston) share: a private folder, programs
// started as an unprivileged user, bounded runs of helper programs, and a
// clean-up that finds every process a compositor left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace trevask::testing {

// Compositors refuse to run as root, and the tests do run as root: they run
// as "nobody", which every Debian system has and which owns nothing else a
// test could disturb.
inline constexpr uid_t kSessionUser = 65534;
inline constexpr gid_t kSessionGroup = 65534;

// The variable every process of one session carries in its environment, so
// that clean-up can tell them from other processes of the same user (other
// sessions, other test programs running at the same time).
inline constexpr const char* kSessionMarker = "TREVASK_TEST_SESSION";

using Environment = std::map<std::string, std::string>;

// How long a test waits for a compositor to show what it was asked to: a
// bound for what never comes, not a time it is trusted to take.
inline constexpr std::chrono::seconds kWindowBound{20};

// A folder under /tmp, owned by the session user, mode 0700; removed with
// everything in it when destroyed. Throws std::runtime_error when it cannot
// be made.
class SessionFolder {
 public:
  explicit SessionFolder(const std::string& prefix);
  ~SessionFolder();
  SessionFolder(const SessionFolder&) = delete;
  SessionFolder& operator=(const SessionFolder&) = delete;

  const std::string& Path() const { return path_; }
  // A subfolder owned by the session user, mode 0700; its path.
  std::string MakeFolder(const std::string& name) const;
  // Replaces the file `name` with `contents`, readable by the session user;
  // its path.
  std::string WriteFile(const std::string& name, std::string_view contents) const;

 private:
  std::string path_;
};

struct CommandResult {
  int exit_status = -1;  // -1 when it did not exit normally
  bool timed_out = false;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// Runs `argv` (looked up in PATH, no shell) as this process's user, with
// only PATH and `environment` as its environment, and collects what it
// writes. It is killed after `timeout`. Throws when it cannot be started.
CommandResult RunCommand(const std::vector<std::string>& argv, const Environment& environment,
                         std::chrono::milliseconds timeout);

// Starts `argv` (looked up in PATH) as the session user in `directory`, with
// exactly `environment` (plus PATH), writing its output to `log_path`, in a
// process group of its own. Returns its process id once the program runs;
// throws when it cannot be started (no such program, no such user).
pid_t StartAsSessionUser(const std::vector<std::string>& argv, const Environment& environment,
                         const std::string& directory, const std::string& log_path);

// Ends the child `pid`, even when it is stopped: SIGTERM, then SIGKILL after
// `grace`; reaps it. Returns false when SIGKILL was needed.
bool EndChild(pid_t pid, std::chrono::milliseconds grace);

// Live (not zombie) processes whose environment holds kSessionMarker=`value`.
std::vector<pid_t> MarkedProcesses(const std::string& value);

// The command names of these processes, as /proc gives them, sorted.
std::vector<std::string> CommandNames(const std::vector<pid_t>& pids);

// Ends every process of MarkedProcesses(value), and those of `known` that
// still live: SIGTERM, then SIGKILL after `grace`; waits a bounded time for
// them to go. A process that has begun to exit no longer shows its
// environment, so take `known` before ending the one that ends the others.
void EndMarkedProcesses(const std::string& value, std::chrono::milliseconds grace,
                        std::vector<pid_t> known = {});

// Ends a compositor's session: its `clients` (cleared), then the
// compositor `pid` unless `reaped` (then set), then every other process
// marked with `folder` (what the compositor started is not its to wait for).
void EndSession(std::vector<pid_t>& clients, pid_t pid, bool& reaped, const std::string& folder);

// Whether `pid` is a process that has not ended. A zombie has, and so has a
// process that has begun to exit: it never runs again, though the kernel may
// take a while, on a busy machine, to make it a zombie (by then it no longer
// shows its environment, so nothing could find it as the session's).
bool IsLiveProcess(pid_t pid);

// The last `bytes` of the file at `path`, for error messages.
std::string FileTail(const std::string& path, std::size_t bytes);

bool PathExists(const std::string& path);

// The compositor's socket in a runtime folder only it uses: "wayland-N",
// not its ".lock"; empty while there is none.
std::string FindWaylandSocket(const std::string& runtime_dir);

// Whether the socket at `path` takes a connection now.
bool TakesConnections(const std::string& path);

// A copy of the program at `path` in `folder` (a session's), where the
// session's user can run it whatever folder the build is in; its path.
std::string RunnableCopy(const std::string& path, const std::string& folder);

}  // namespace trevask::testing
