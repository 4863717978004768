/*
 * Runs the processes of a test session and clears them away afterwards. RunCommand runs a program
 * to its end and collects its output, while StartAsSessionUser leaves a program running under the
 * session user and returns its pid, which EndChild later stops and reaps. Processes that are not
 * direct children are found through /proc by a marker setting in their environment, whose value
 * EndSession takes to be the session folder's path. EndSession therefore works in order: the
 * clients, a search for marked processes, the compositor, then whatever the search found or still
 * finds.
 */
#include "wayland/session_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace trevask::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The words and "NAME=value" strings a child is given, made before fork so
// that the child only makes system calls.
struct ExecWords {
  // The pointers in argv and envp lead into words and settings, so they are taken only once those
  // vectors are complete: a later push could move the strings. A copy of this struct would still
  // point into the original.
  ExecWords(std::vector<std::string> argv_words, const Environment& environment)
      : words(std::move(argv_words)) {
    Environment full = environment;
    // execvpe looks the program up in the calling process's own PATH; the entry added here is what
    // the started program sees for its own lookups.
    if (!full.contains("PATH")) {
      const char* path = ::getenv("PATH");
      full["PATH"] = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    }
    for (const auto& [name, value] : full) settings.emplace_back(name).append("=").append(value);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (std::string& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> words;
  std::vector<std::string> settings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Does a single read, so it blocks only if called before poll has reported the descriptor. End of
// file or a real error clears `open`, which lets the caller's loop finish; EINTR and EAGAIN leave
// it set for another try.
void ReadAvailable(int fd, std::string& into, bool& open) {
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

}  // namespace

SessionFolder::SessionFolder(const std::string& prefix) {
  // mkdtemp replaces the six X's in place, so `name` holds the real path afterwards.
  std::string name = "/tmp/" + prefix + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error(SystemError("mkdtemp"));
  path_ = name;
  if (::chown(path_.c_str(), kSessionUser, kSessionGroup) != 0) {
    // The message is built before rmdir, which may overwrite errno. The folder is removed by hand
    // because a constructor that throws gets no destructor call.
    const std::string message = SystemError("chown " + path_);
    ::rmdir(path_.c_str());
    throw std::runtime_error(message);
  }
}

SessionFolder::~SessionFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Makes one level only, as mkdir creates no parents. A folder that is already there is accepted
// and given to the session user again, but its mode stays as it was.
std::string SessionFolder::MakeFolder(const std::string& name) const {
  std::string path = path_ + "/" + name;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(SystemError("mkdir " + path));
  }
  if (::chown(path.c_str(), kSessionUser, kSessionGroup) != 0) {
    throw std::runtime_error(SystemError("chown " + path));
  }
  return path;
}

std::string SessionFolder::WriteFile(const std::string& name, std::string_view contents) const {
  std::string path = path_ + "/" + name;
  // The session user owns the folder and could have put a link at this name; with O_NOFOLLOW the
  // open then fails instead of writing to the link's target.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(SystemError("open " + path));
  std::size_t done = 0;
  // write may take only part of the data, so the loop goes on from `done`. Empty contents skip it
  // and leave an empty file.
  while (done < contents.size()) {
    const ssize_t wrote = ::write(fd, contents.data() + done, contents.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const std::string message = SystemError("write " + path);
      ::close(fd);
      throw std::runtime_error(message);
    }
    done += static_cast<std::size_t>(wrote);
  }
  const bool owned = ::fchown(fd, kSessionUser, kSessionGroup) == 0;
  ::close(fd);
  if (!owned) throw std::runtime_error(SystemError("chown " + path));
  return path;
}

// Returns once both streams have ended and the child is reaped, or kills the child at the
// deadline. `timeout` covers reading and waiting together. A program that cannot be executed shows
// up as exit status 127, not as an exception.
CommandResult RunCommand(const std::vector<std::string>& argv, const Environment& environment,
                         std::chrono::milliseconds timeout) {
  ExecWords exec(argv, environment);
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(SystemError("pipe"));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error(SystemError("pipe"));
  }
  // dup2 clears close-on-exec on the new descriptors, so the program keeps its three standard
  // streams while the original pipe ends vanish at exec. The parent must close its own write ends,
  // or its reads would never see the end.
  const pid_t child = ::fork();
  if (child == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execvpe(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (child < 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error(SystemError("fork"));
  }

  CommandResult result;
  const auto deadline = Clock::now() + timeout;
  bool out_open = true;
  bool err_open = true;
  // Both pipes are drained in the same loop: reading one to its end first could leave the child
  // blocked on the other once that was full.
  while (out_open || err_open) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast drops fractions, so 0.4 ms left counts as 0 and ends the loop. Stopping here also
    // keeps a negative value from poll, which would take it as no limit.
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    // poll skips an entry whose descriptor is -1 and sets its revents to 0, so a finished stream
    // is not read again.
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    // Any event counts, not just POLLIN: a closed pipe with nothing left reports only a hang-up,
    // and the read is what turns that into the end of the stream.
    if (fds[0].revents != 0) ReadAvailable(out[0], result.output, out_open);
    if (fds[1].revents != 0) ReadAvailable(err[0], result.errors, err_open);
  }
  ::close(out[0]);
  ::close(err[0]);

  // A program may close its output and still run; it gets what is left of the time.
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Reached with timed_out set when the child had exited but something else, such as a process it
  // started, held its output open until the deadline. The exit status is then not recorded.
  if (result.timed_out) return result;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

// Returns only after the exec has succeeded, and throws with the failed step otherwise. The caller
// has to reap the returned pid. The child leads its own process group, so signals sent to the
// caller's group do not reach it.
pid_t StartAsSessionUser(const std::vector<std::string>& argv, const Environment& environment,
                         const std::string& directory, const std::string& log_path) {
  ExecWords exec(argv, environment);
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) throw std::runtime_error(SystemError("open " + log_path));
  // Closed by a successful exec; otherwise it carries the step and errno
  // that failed. Until the exec the child still has this process's
  // environment and name, and clean-up could not tell it apart.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(log_fd);
    throw std::runtime_error(SystemError("pipe"));
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    // Sends the step number and errno as two ints. For example, {1, ENOENT} makes the parent throw
    // "cannot enter", the directory and the text for ENOENT. _exit keeps the child from running
    // the parent's exit handlers.
    auto fail = [&](int step) {
      const int failure[2] = {step, errno};
      [[maybe_unused]] const ssize_t ignored = ::write(report[1], failure, sizeof failure);
      ::_exit(126);
    };
    ::setpgid(0, 0);
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(log_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    // The group list first: once the user id has changed it can no longer be cleared.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kSessionGroup) != 0 ||
        ::setuid(kSessionUser) != 0) {
      fail(0);
    }
    // Comes after the change of user, so the directory must be one the session user can enter. The
    // log was opened earlier, with the caller's rights.
    if (::chdir(directory.c_str()) != 0) fail(1);
    ::execvpe(exec.argv[0], exec.argv.data(), exec.envp.data());
    fail(2);
  }
  ::close(log_fd);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    throw std::runtime_error(SystemError("fork"));
  }
  int failure[2] = {0, 0};
  pollfd wait{report[0], POLLIN, 0};
  const bool answered = ::poll(&wait, 1, 10000) > 0;
  const ssize_t got = answered ? ::read(report[0], failure, sizeof failure) : -1;
  ::close(report[0]);
  // Zero bytes mean the write end was closed with no report, as a successful exec does. Everything
  // else, silence for ten seconds included, ends with the child killed and reaped before the
  // throw.
  if (got == 0) return child;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const std::string step = failure[0] == 0   ? "become the session user"
                           : failure[0] == 1 ? "enter " + directory
                                             : "run " + argv.front();
  throw std::runtime_error(got == static_cast<ssize_t>(sizeof failure)
                               ? "cannot " + step + ": " + std::strerror(failure[1])
                               : "cannot start " + argv.front());
}

// True when the child ended within `grace` or was already reaped, false when it took SIGKILL. Pids
// of zero or below are turned away first, since kill would apply them to whole groups of
// processes.
bool EndChild(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return true;
  ::kill(pid, SIGTERM);
  // A stopped process only acts on SIGTERM once it runs again.
  ::kill(pid, SIGCONT);
  const auto deadline = Clock::now() + grace;
  while (Clock::now() < deadline) {
    const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

// Sorted, so a comparison does not depend on the order of the pids. A process that has gone yields
// an empty name, which keeps the result as long as the input.
std::vector<std::string> CommandNames(const std::vector<pid_t>& pids) {
  std::vector<std::string> names;
  names.reserve(pids.size());
  for (const pid_t pid : pids) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<pid_t> MarkedProcesses(const std::string& value) {
  // Settings in environ are separated by NUL bytes. With one on both sides, only a whole setting
  // matches: a search for /tmp/a1 does not find /tmp/a12. The file's text gets a leading NUL below
  // so that its first setting can match too.
  std::string wanted = std::string(1, '\0') + kSessionMarker + "=" + value;
  wanted.push_back('\0');
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    std::ifstream file(entry.path() / "environ", std::ios::binary);
    std::string environ(1, '\0');
    environ.append(std::istreambuf_iterator<char>(file), {});
    if (environ.find(wanted) != std::string::npos && IsLiveProcess(pid)) found.push_back(pid);
  }
  return found;
}

void EndMarkedProcesses(const std::string& value, std::chrono::milliseconds grace,
                        std::vector<pid_t> known) {
  // A process that is exiting no longer shows its environment but is not a
  // zombie yet, so the ones found are followed by id until they are dead.
  std::vector<pid_t> found = std::move(known);
  // Searches again at each signal, so processes started since the last search are included.
  // `found` only grows, and the check for life skips those that have ended.
  const auto signal_all = [&](int signal) {
    for (const pid_t pid : MarkedProcesses(value)) {
      if (std::find(found.begin(), found.end(), pid) == found.end()) found.push_back(pid);
    }
    for (const pid_t pid : found) {
      if (IsLiveProcess(pid)) ::kill(pid, signal);
    }
  };
  // Polls /proc instead of calling waitpid, because these processes need not be children of this
  // one.
  const auto wait_all = [&](Clock::time_point deadline) {
    while (Clock::now() < deadline && std::any_of(found.begin(), found.end(), IsLiveProcess)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  signal_all(SIGTERM);
  for (const pid_t pid : found) ::kill(pid, SIGCONT);
  wait_all(Clock::now() + grace);
  signal_all(SIGKILL);
  wait_all(Clock::now() + std::chrono::seconds(5));
}

// For "7 (a) b) S 1 7 7 0 -1 4194304" the text after the last ')' gives state S, five skipped
// numbers and flags 0x400000; bit 0x4 is clear, so the process is live. A missing process gives
// empty text and false.
bool IsLiveProcess(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The command name may hold spaces and parentheses; the state follows the
  // last ')', then the parent, group, session, terminal, its group and the
  // flags.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  char state = 0;
  long skipped = 0;
  unsigned long flags = 0;
  if (!(fields >> state >> skipped >> skipped >> skipped >> skipped >> skipped >> flags)) {
    return false;
  }
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  return state != 'Z' && state != 'X' && (flags & kExiting) == 0;
}

std::string FileTail(const std::string& path, std::size_t bytes) {
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

bool PathExists(const std::string& path) {
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void EndSession(std::vector<pid_t>& clients, pid_t pid, bool& reaped, const std::string& folder) {
  for (const pid_t client : clients) EndChild(client, std::chrono::milliseconds(2000));
  clients.clear();
  // A process that has begun to exit no longer shows its marker: the
  // others are found before the compositor, which may end them, is ended.
  std::vector<pid_t> started = MarkedProcesses(folder);
  if (pid > 0 && !reaped) EndChild(pid, std::chrono::milliseconds(5000));
  // Set along with the emptied client list, so that a second call does not signal a pid that may
  // since belong to another process. The compositor's pid leaves `started` for the same reason.
  reaped = true;
  std::erase(started, pid);
  EndMarkedProcesses(folder, std::chrono::milliseconds(2000), std::move(started));
}

std::string FindWaylandSocket(const std::string& runtime_dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(runtime_dir, error)) {
    std::string name = entry.path().filename().string();
    // The dot test passes over lock files such as wayland-0.lock. The result is a bare name, not a
    // path, and is empty when there is no match.
    if (name.starts_with("wayland-") && name.find('.') == std::string::npos) return name;
  }
  return {};
}

std::string RunnableCopy(const std::string& path, const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path copy = fs::path(folder) / fs::path(path).filename();
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  // Mode 0755: the copy belongs to the user running this code, so the session user needs the read
  // and execute bits for others.
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copy.string();
}

bool TakesConnections(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its closing NUL: where sun_path has 108 bytes, 107 characters fit
  // and 108 do not.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket file alone is not enough, since connect is refused when nothing listens behind it.
  // The listener sees a real connection that closes at once.
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace trevask::testing
