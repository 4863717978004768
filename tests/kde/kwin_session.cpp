/*
 * Runs a private KWin for tests: a temporary folder, a D-Bus daemon, a relay in front of it, a
 * virtual compositor with Xwayland, and programs started as the session's user. Start brings these
 * up in that order, since each step needs addresses or files from the one before, and Stop takes
 * down whatever exists, even after a failed start. Environment grows as Start learns the bus
 * address and the X display, so what a child sees depends on when it is spawned. Most questions to
 * KWin go through the reference client, run as a separate process by Run, whose printed lines are
 * parsed here. Pattern windows, the relay and background programs stay alive between calls, and
 * their descriptors and process ids are kept until Stop.
 */
#include "kde/kwin_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The installed KWin carries a file capability (cap_sys_resource) that an
// unprivileged user may not be given here, so exec fails with EPERM; a plain
// copy has none.
constexpr const char* kInstalledKwin = "/usr/bin/kwin_wayland";
// The usual name, as a cron job finds the socket by it; the runtime folder
// is the session's own.
constexpr const char* kWaylandSocket = "wayland-0";

// Never negative, because poll takes a negative timeout as "wait for ever": a deadline 250 ms in
// the past gives 0, so poll looks once and returns. The upper bound of an hour, 3,600,000 ms,
// keeps the cast to int from overflowing.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  // The source is left at -1, so its destructor closes nothing and each descriptor has one owner.
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&&) = delete;
  int Get() const { return fd_; }
  // Hands the descriptor to the caller, who must close it from then on. It is used where a
  // descriptor has to outlive the function that made it, as in background_ and pattern_windows_.
  int Release() { return std::exchange(fd_, -1); }
  // May be called more than once: after the first call fd_ is -1 and the destructor has nothing
  // left to close.
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Both ends close with the struct. A parent that reads until end of file has to Reset its own
// write end after Spawn, since a pipe ends only when its last writer is gone.
struct Pipe {
  Fd read;
  Fd write;
};

// O_CLOEXEC keeps both ends out of a program that another child execs; Spawn's dup2 makes copies
// without the flag for the child that is meant to have them.
Pipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {Fd(fds[0]), Fd(fds[1])};
}

// The descriptors are borrowed: Spawn duplicates them in the child and leaves the parent's copies
// open, to be closed by whoever owns them.
struct SpawnSettings {
  std::vector<std::string> argv;
  std::vector<std::string> environment;  // "NAME=value", the whole of it
  unsigned user_id = 0;
  int input_fd = -1;         // -1: /dev/null
  int output_fd = -1;        // -1: /dev/null
  int error_fd = -1;         // -1: /dev/null
  int fd3 = -1;              // given to the child as descriptor 3, when set
  bool new_session = false;  // setsid(); otherwise a process group of its own
  std::string working_directory;
};

// Starts a child as `settings.user_id` (when this process may switch users)
// that inherits no other descriptor; kill(-pid) reaches everything it starts
// unless that makes a session of its own.
pid_t Spawn(const SpawnSettings& settings) {
  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls are allowed.
  std::vector<char*> argv;
  // execvpe takes char* without const but does not write to the words. The pointers refer to the
  // strings in `settings`, which outlive the call.
  for (const std::string& word : settings.argv) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : settings.environment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  // Only root can become another user. Otherwise user_id is ignored and the child stays the
  // current user, which agrees with how Start sets user_id_.
  const bool switch_user = ::geteuid() == 0;
  const auto id = static_cast<uid_t>(settings.user_id);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return pid;

  // Either way the child leads a process group whose number is its own pid, which is what lets
  // callers signal -pid. setsid also detaches it from the terminal.
  if (settings.new_session) {
    ::setsid();
  } else {
    ::setpgid(0, 0);
  }
  const int null_fd = ::open("/dev/null", O_RDWR);
  ::dup2(settings.input_fd >= 0 ? settings.input_fd : null_fd, STDIN_FILENO);
  ::dup2(settings.output_fd >= 0 ? settings.output_fd : null_fd, STDOUT_FILENO);
  ::dup2(settings.error_fd >= 0 ? settings.error_fd : null_fd, STDERR_FILENO);
  // Everything from here up is closed before exec, including null_fd and any descriptor this
  // process opened without O_CLOEXEC.
  int first_closed = 3;
  if (settings.fd3 >= 0) {
    // dup2 of a descriptor onto itself does nothing and would leave its close-on-exec flag set, so
    // when it is already 3 the flag is cleared instead.
    if (settings.fd3 == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else {
      ::dup2(settings.fd3, 3);
    }
    first_closed = 4;
  }
  ::close_range(static_cast<unsigned>(first_closed), ~0U, 0);
  // The order matters: after setuid the child no longer has the right to change its groups. _exit
  // rather than exit, so that the child does not run the parent's exit handlers or flush its copy
  // of buffered output.
  if (switch_user && (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0)) {
    ::_exit(126);
  }
  // After the user switch, so the folder must be reachable by the session's user and not merely by
  // root.
  if (!settings.working_directory.empty() && ::chdir(settings.working_directory.c_str()) != 0) {
    ::_exit(126);
  }
  ::execvpe(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

// A program of the session, run as its user in its scratch folder, with
// only the session's environment.
SpawnSettings InSession(const KwinSession& session, std::vector<std::string> argv) {
  SpawnSettings settings;
  settings.argv = std::move(argv);
  for (const auto& [name, value] : session.Environment()) {
    // An empty optional means "unset". The child's environment is built from nothing, so leaving
    // the name out is enough.
    if (value) settings.environment.push_back(name + "=" + *value);
  }
  settings.user_id = session.UserId();
  settings.working_directory = session.ScratchDir();
  return settings;
}

// Waits for a child of this process until the deadline; its wait status.
std::optional<int> WaitForExit(pid_t pid, Clock::time_point deadline) {
  // The child is looked at before the clock, so a deadline already past still gets one check. An
  // empty result covers both "still running" and "not waitable"; callers treat the two alike.
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0) return std::nullopt;  // not ours, or already reaped
    if (Clock::now() >= deadline) return std::nullopt;
    // Short naps: the KWin benchmark times runs by when they are reaped.
    std::this_thread::sleep_for(milliseconds(1));
  }
}

// Ends the process group that `leader` heads. A stopped member takes a
// pending SIGTERM only once continued, hence SIGCONT after it.
void EndGroup(pid_t leader, milliseconds grace) {
  // kill with -0 would signal this process's own group, and a leader of -1 would turn into process
  // 1. Stop relies on this check for parts that were never started.
  if (leader <= 0) return;
  ::kill(-leader, SIGTERM);
  ::kill(-leader, SIGCONT);
  // Only the leader is waited for. It gets `grace` to end by itself, then SIGKILL, which cannot be
  // caught, and the second wait reaps it.
  if (!WaitForExit(leader, Clock::now() + grace)) {
    ::kill(-leader, SIGKILL);
    WaitForExit(leader, Clock::now() + std::chrono::seconds(5));
  }
  // Whatever the leader left behind in its group, such as Xwayland.
  ::kill(-leader, SIGKILL);
}

// The stream is closed before it is tested, because buffered text may reach the disk only then and
// a full disk would show up no earlier.
void WriteFile(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
  fs::permissions(path, perms);
}

// A file that cannot be opened gives an empty string, not an error. Stop and ProcessesOfSession
// depend on that for files that vanish. Reading to the end instead of asking for the size also
// suits /proc, whose files report a size of 0.
std::string ReadWholeFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Empty lines are dropped, so a trailing newline adds no element and output with no text gives an
// empty list.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Reads a binary PPM of the reference client.
TestPicture ReadPpm(const fs::path& path) {
  const std::string data = ReadWholeFile(path);
  std::istringstream header(data);
  std::string magic;
  int width = 0;
  int height = 0;
  int max_value = 0;
  header >> magic >> width >> height >> max_value;
  if (magic != "P6" || width <= 0 || height <= 0 || max_value != 255) {
    throw std::runtime_error("not a PPM of 8-bit samples: " + path.string());
  }
  // After the last number the stream stands on the white space behind it. For "P6\n2 1\n255\n"
  // tellg gives 10, so the samples start at 11, and two pixels of 3 bytes make a file of 17 bytes.
  const auto start = static_cast<std::size_t>(header.tellg()) + 1;  // one white space
  const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // The size must match exactly, so surplus bytes are refused as well, and the loop below can
  // index without further checks.
  if (data.size() != start + count * 3) throw std::runtime_error("truncated PPM: " + path.string());
  TestPicture picture{width, height, {}};
  picture.pixels.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* rgb = reinterpret_cast<const std::uint8_t*>(&data[start + i * 3]);
    picture.pixels.push_back({rgb[0], rgb[1], rgb[2]});
  }
  return picture;
}

// KWin splits Exec= as a shell would; a path that needs no quoting keeps
// the entry plain and its match certain.
bool IsPlainPath(const std::string& path) {
  return path.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-") ==
         std::string::npos;
}

// A timeout is named in place of the exit status, because Run leaves the status unset when it
// gives up on a program.
std::string Describe(const SessionRun& run) {
  std::string text = run.timed_out ? "timed out" : "exit status " + std::to_string(run.exit_status);
  if (run.signal != 0) text += ", signal " + std::to_string(run.signal);
  if (!run.errors.empty()) text += ": " + run.errors;
  return text;
}

}  // namespace

// The path fixed at build time. It also serves as the key under which copies_ holds the session's
// copy of the client.
std::string ReferenceClientPath() { return TREVASK_KDE_CLIENT; }

// C++ runs no destructor for an object whose constructor throws, so a half-started session has to
// be taken down here before the exception goes on.
KwinSession::KwinSession(const KwinSessionOptions& options) {
  try {
    Start(options);
  } catch (...) {
    Stop();
    throw;
  }
}

KwinSession::~KwinSession() { Stop(); }

// One deadline covers the bus, Xwayland and the final readiness check, so time spent on an early
// step is taken from the later ones. The relay has a limit of its own.
void KwinSession::Start(const KwinSessionOptions& options) {
  const auto start = Clock::now();
  const auto deadline = start + options.start_timeout;
  // Without root there is no other user to become: the session is this user's.
  user_id_ = ::geteuid() == 0 ? options.user_id : ::geteuid();
  // The caller's folders come before the system's, so their files win in a search of
  // XDG_DATA_DIRS. Each brings its own colon: "/a" gives "/a:/usr/local/share:/usr/share".
  for (const std::string& folder : options.data_dirs) data_dirs_ += folder + ":";
  data_dirs_ += "/usr/local/share:/usr/share";

  // mkdtemp writes the final name over the X's, hence an array and not a string literal. base_dir_
  // is set straight after, so that Stop removes the folder if a later step throws.
  char base[] = "/tmp/trevask-kwin-XXXXXX";
  if (::mkdtemp(base) == nullptr) throw std::runtime_error("mkdtemp failed");
  base_dir_ = base;
  const fs::path root = base_dir_;
  home_ = (root / "home").string();
  data_home_ = home_ + "/.local/share";
  runtime_dir_ = (root / "runtime").string();
  scratch_dir_ = (root / "scratch").string();
  wayland_display_ = kWaylandSocket;
  fs::create_directories(fs::path(data_home_) / "applications");
  fs::create_directories(fs::path(home_) / ".config");
  fs::create_directories(fs::path(home_) / ".cache");
  fs::create_directories(runtime_dir_);
  fs::create_directories(scratch_dir_);
  fs::create_directories(root / "bin");
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(runtime_dir_, fs::perms::owner_all);  // as XDG asks of a runtime folder

  const fs::path kwin = root / "bin" / "kwin_wayland";
  fs::copy_file(kInstalledKwin, kwin);
  fs::permissions(kwin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // KWin runs the programs named after its options once Xwayland is up, with
  // DISPLAY set: the only place Xwayland's display number can be read.
  const fs::path display_file = root / "display";
  // The script writes to a ".new" file and renames it. The rename is atomic, so once the wait loop
  // below sees the file, its line is complete.
  const fs::path note_display = root / "bin" / "note-display";
  WriteFile(note_display,
            "#!/bin/sh\nprintf '%s\\n' \"$DISPLAY\" > '" + display_file.string() + ".new' && mv '" +
                display_file.string() + ".new' '" + display_file.string() + "'\n",
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);

  // The session's user runs copies, in a folder it can reach wherever the
  // build is (a private home folder, say); a copy keeps its file name, which
  // a program may report.
  std::vector<std::string> originals = options.screenshot_programs;
  // The client goes first and therefore counts among the programs that may capture. With two
  // screenshot programs the list is client, A, B, then the two helpers; `capturing` is 3, and
  // entries 0 to 2 get a desktop file while 3 and 4 get none.
  originals.insert(originals.begin(), ReferenceClientPath());
  // The programs before the helpers may capture.
  const std::size_t capturing = originals.size();
  originals.push_back(TREVASK_KDE_PATTERN_WINDOW);
  originals.push_back(TREVASK_BUS_RELAY);
  for (std::size_t i = 0; i < originals.size(); ++i) {
    // A numbered folder for each program, so two builds with the same file name do not collide:
    // programs/1/trevask and programs/2/trevask.
    const fs::path folder = root / "programs" / std::to_string(i);
    fs::create_directories(folder);
    const fs::path copy = folder / fs::path(originals[i]).filename();
    fs::copy_file(originals[i], copy);
    // Keyed by the path exactly as the caller gave it, which is what RunnablePath looks up. A path
    // listed twice is copied twice, and the later copy is the one kept here.
    copies_[originals[i]] = copy.string();
  }
  client_ = copies_.at(ReferenceClientPath());
  pattern_window_ = copies_.at(TREVASK_KDE_PATTERN_WINDOW);
  bus_relay_ = copies_.at(TREVASK_BUS_RELAY);
  std::vector<std::string> programs;
  for (std::size_t i = 0; i < capturing; ++i) {
    programs.push_back(copies_.at(originals[i]));
    InstallDesktopEntry(programs.back(), static_cast<int>(i));
  }
  // Done once the folders, copies and desktop files exist, as anything made later by this process
  // would still belong to it. lchown changes a symbolic link itself and not its target. The
  // iterator leaves out the root folder, so that one follows separately.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::lchown(entry.path().c_str(), user_id_, user_id_) != 0) {
      throw std::runtime_error("cannot give " + entry.path().string() + " to the session's user");
    }
  }
  if (::lchown(base_dir_.c_str(), user_id_, user_id_) != 0) {
    throw std::runtime_error("cannot give " + base_dir_ + " to the session's user");
  }
  for (const std::string& program : programs) {
    // Run switches to the session's user, so this asks whether that user can execute the copy,
    // which this process could not tell by looking itself if it is root.
    const SessionRun check = Run("/bin/test", {"-x", program}, std::chrono::seconds(5));
    if (check.exit_status != 0) {
      throw std::runtime_error("the session's user cannot run " + program +
                               " (is one of its folders private?)");
    }
  }

  // The bus first: KWin registers its services on it as it starts.
  {
    // The daemon prints its address on descriptor 3, the write end of this pipe. Waiting for the
    // line also makes sure the bus exists before anything tries to connect.
    Pipe address = MakePipe();
    SpawnSettings bus;
    bus.argv = {"dbus-daemon", "--session", "--nofork",
                "--address=unix:path=" + runtime_dir_ + "/bus", "--print-address=3"};
    // bus_address_ is still empty, so no bus address is passed on. Services the bus starts inherit
    // XDG_RUNTIME_DIR from here, and Stop finds leftovers by that variable.
    bus.environment = KwinEnvironment();
    bus.user_id = user_id_;
    bus.fd3 = address.write.Get();
    bus.new_session = true;
    bus.working_directory = home_;
    bus_pid_ = Spawn(bus);
    // With this copy closed, a daemon that dies early ends the pipe, and the loop stops at once
    // instead of waiting for the deadline.
    address.write.Reset();
    std::string line;
    pollfd wait{.fd = address.read.Get(), .events = POLLIN, .revents = 0};
    while (line.find('\n') == std::string::npos &&
           ::poll(&wait, 1, MillisecondsLeft(deadline)) > 0) {
      char chunk[256];
      const ssize_t n = ::read(address.read.Get(), chunk, sizeof chunk);
      if (n <= 0) break;
      line.append(chunk, static_cast<std::size_t>(n));
    }
    if (line.find('\n') == std::string::npos) throw std::runtime_error("dbus-daemon did not start");
    bus_address_ = line.substr(0, line.find('\n'));
  }
  // KWin reaches the bus through a relay, which can hold a call on its way
  // to KWin until KWin is stopped (StopKwinAtCall).
  {
    // `input` carries the hold command to the relay, and `output` brings back its answers.
    // Registering the relay in background_ lets ReadLine serve it and lets Stop end it like any
    // other background program.
    Pipe input = MakePipe();
    Pipe output = MakePipe();
    const std::string relay_path = runtime_dir_ + "/bus-relay";
    SpawnSettings relay = InSession(*this, {bus_relay_, relay_path, runtime_dir_ + "/bus"});
    relay.input_fd = input.read.Get();
    relay.output_fd = output.write.Get();
    relay.error_fd = output.write.Get();
    relay_pid_ = Spawn(relay);
    relay_input_ = input.write.Release();
    background_[relay_pid_] = output.read.Release();
    const std::optional<std::string> said = ReadLine(relay_pid_, milliseconds(10000));
    // An empty optional also compares unequal to "ready", so silence and a wrong answer both end
    // here.
    if (said != "ready") {
      throw std::runtime_error("the bus relay did not start: " + said.value_or("no answer"));
    }
    // From now on KwinEnvironment gives this address to KWin, while Environment keeps the direct
    // one, so the session's other programs do not pass through the relay.
    kwin_bus_address_ = "unix:path=" + relay_path;
  }

  {
    // Opened by this process and inherited as output by KWin, which needs no right of its own to
    // open the file. KwinLogTail reads it back for error messages.
    const int log_fd =
        ::open((root / "kwin.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) throw std::runtime_error("cannot open KWin's log");
    Fd log(log_fd);
    SpawnSettings compositor;
    // --no-lockscreen: the screen would lock after five idle minutes, and a
    // locked screen never answers a capture.
    compositor.argv = {kwin.string(),
                       "--virtual",
                       "--xwayland",
                       "--no-lockscreen",
                       "--socket",
                       wayland_display_,
                       "--width",
                       std::to_string(options.width),
                       "--height",
                       std::to_string(options.height),
                       "--output-count",
                       std::to_string(options.output_count),
                       "--scale",
                       std::to_string(options.scale),
                       note_display.string()};
    compositor.environment = KwinEnvironment();
    compositor.user_id = user_id_;
    compositor.output_fd = log.Get();
    compositor.error_fd = log.Get();
    compositor.new_session = true;
    compositor.working_directory = home_;
    kwin_pid_ = Spawn(compositor);
  }

  while (!fs::exists(display_file)) {
    if (int status = 0; ::waitpid(kwin_pid_, &status, WNOHANG) == kwin_pid_) {
      // waitpid has reaped the process, and its number may be used again, so Stop must not signal
      // it.
      kwin_pid_ = -1;
      throw std::runtime_error("KWin ended while starting:\n" + KwinLogTail());
    }
    if (Clock::now() >= deadline) {
      throw std::runtime_error("Xwayland did not start in time:\n" + KwinLogTail());
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  const std::vector<std::string> display = Lines(ReadWholeFile(display_file));
  if (display.empty() || display[0].empty() || display[0][0] != ':') {
    throw std::runtime_error("KWin started its programs without DISPLAY");
  }
  // From here on Environment includes DISPLAY, so programs started later can reach Xwayland.
  x_display_ = display[0];

  // The client gets the time that is left, and Run allows about 2 seconds more, so that the client
  // can report its own timeout before it is killed. With 12000 ms left it is told 12000 and killed
  // after roughly 14000.
  const SessionRun ready = Run(client_, {"wait-ready", std::to_string(MillisecondsLeft(deadline))},
                               milliseconds(MillisecondsLeft(deadline) + 2000));
  if (ready.exit_status != 0) {
    throw std::runtime_error("KWin did not become ready (" + Describe(ready) + "):\n" +
                             KwinLogTail());
  }
}

void KwinSession::InstallDesktopEntry(const std::string& program, int index) const {
  std::error_code error;
  // Resolves symbolic links, so Exec= names the real file. The error_code form lets a missing file
  // and a folder share one message below.
  const fs::path path = fs::canonical(program, error);
  if (error || !fs::is_regular_file(path)) {
    throw std::runtime_error("no program at " + program);
  }
  if (!IsPlainPath(path.string())) {
    throw std::invalid_argument("a path that Exec= would need quoted: " + path.string());
  }
  // NoDisplay keeps it out of menus; KWin still honours it. Hidden=true or an
  // OnlyShowIn= without KDE would make KWin refuse the program.
  WriteFile(fs::path(data_home_) / "applications" /
                ("trevask-test-" + std::to_string(index) + ".desktop"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Trevask test program " +
                std::to_string(index) +
                "\n"
                "Exec=" +
                path.string() +
                "\n"
                "NoDisplay=true\n"
                "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n",
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

// Names mapped to an empty optional are to be unset, for callers that apply this map on top of an
// inherited environment. The bus address and DISPLAY are added only once Start knows them.
std::map<std::string, std::optional<std::string>> KwinSession::Environment() const {
  std::map<std::string, std::optional<std::string>> environment = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"HOME", home_},
      {"XDG_RUNTIME_DIR", runtime_dir_},
      {"XDG_DATA_HOME", data_home_},
      {"XDG_DATA_DIRS", data_dirs_},
      {"XDG_CONFIG_HOME", home_ + "/.config"},
      {"XDG_CACHE_HOME", home_ + "/.cache"},
      {"XDG_CURRENT_DESKTOP", "KDE"},
      {"XDG_SESSION_TYPE", "wayland"},
      {"KDE_FULL_SESSION", "true"},
      {"KDE_SESSION_VERSION", "5"},
      // Mesa's software renderer, the same with or without a GPU.
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      // Variables of other desktops that would mislead a program inheriting
      // the test's environment.
      {"SWAYSOCK", std::nullopt},
      {"XAUTHORITY", std::nullopt},
      {"DESKTOP_SESSION", std::nullopt},
      {"XDG_SESSION_DESKTOP", std::nullopt},
      {"GNOME_SETUP_DISPLAY", std::nullopt},
      {"KWIN_COMPOSE", std::nullopt},
  };
  if (!bus_address_.empty()) environment["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
  environment["WAYLAND_DISPLAY"] = wayland_display_;
  if (!x_display_.empty()) environment["DISPLAY"] = x_display_;
  return environment;
}

// The environment for both the bus daemon and KWin. The relay's address replaces the bus's own
// only after the relay has answered, so the daemon, started earlier, gets neither.
std::vector<std::string> KwinSession::KwinEnvironment() const {
  std::vector<std::string> entries;
  for (const auto& [name, value] : Environment()) {
    // KWin makes its own display; KWIN_COMPOSE=Q would choose QPainter
    // compositing, under which KWin offers no ScreenShot2 at all.
    if (!value || name == "WAYLAND_DISPLAY" || name == "DISPLAY") continue;
    const bool relayed = name == "DBUS_SESSION_BUS_ADDRESS" && !kwin_bus_address_.empty();
    entries.push_back(name + "=" + (relayed ? kwin_bus_address_ : *value));
  }
  return entries;
}

std::string KwinSession::KwinLogTail() const {
  const std::string log = ReadWholeFile(fs::path(base_dir_) / "kwin.log");
  return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
}

// Collects both streams until the program closes them, then its wait status. A timeout is reported
// in the result, not thrown, together with the output read so far, and the whole process group is
// killed. A descendant that keeps a stream open keeps Run waiting too.
SessionRun KwinSession::Run(const std::string& executable,
                            const std::vector<std::string>& arguments, milliseconds timeout) const {
  Pipe output = MakePipe();
  Pipe errors = MakePipe();
  std::vector<std::string> argv = {executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  SpawnSettings settings = InSession(*this, std::move(argv));
  settings.output_fd = output.write.Get();
  settings.error_fd = errors.write.Get();
  const pid_t pid = Spawn(settings);
  // The parent's copies of the write ends must go, or the reads below would never see the end of
  // the streams.
  output.write.Reset();
  errors.write.Reset();

  SessionRun run;
  const auto deadline = Clock::now() + timeout;
  pollfd waits[2] = {{.fd = output.read.Get(), .events = POLLIN, .revents = 0},
                     {.fd = errors.read.Get(), .events = POLLIN, .revents = 0}};
  std::string* sinks[2] = {&run.output, &run.errors};
  // Both pipes are watched together. Reading one to its end first could leave the program blocked
  // on the other once that was full.
  while (waits[0].fd >= 0 || waits[1].fd >= 0) {
    const int ready = ::poll(waits, 2, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      run.timed_out = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (waits[i].fd < 0 || waits[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(waits[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      } else {
        // poll skips entries with a negative descriptor, so this retires the finished stream while
        // the other goes on. The Pipe still owns the real descriptor and closes it on return.
        waits[i].fd = -1;
      }
    }
  }
  // Closing its output is not yet the end of a program, so it gets up to 500 ms past the deadline
  // to exit. If it does not, the run counts as timed out.
  std::optional<int> status =
      run.timed_out ? std::nullopt : WaitForExit(pid, deadline + milliseconds(500));
  if (!status) {
    run.timed_out = true;
    ::kill(-pid, SIGKILL);
    WaitForExit(pid, Clock::now() + std::chrono::seconds(5));
    return run;
  }
  // The two cases exclude each other: a program ended by a signal has no exit status of its own,
  // so exit_status keeps its initial value.
  if (WIFEXITED(*status)) run.exit_status = WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) run.signal = WTERMSIG(*status);
  return run;
}

// Accepts only the paths Start copied: the caller's screenshot programs, the reference client and
// the two helpers.
const std::string& KwinSession::RunnablePath(const std::string& program) const {
  const auto copy = copies_.find(program);
  if (copy == copies_.end()) throw std::invalid_argument("no copy of " + program);
  return copy->second;
}

std::vector<std::string> KwinSession::OutputOrder() const {
  const SessionRun run = Run(client_, {"order", "5000"});
  if (run.exit_status != 0)
    throw std::runtime_error("cannot read the output order: " + Describe(run));
  return Lines(run.output);
}

std::vector<SessionOutput> KwinSession::Outputs() const {
  const SessionRun run = Run(client_, {"outputs", "5000"});
  if (run.exit_status != 0) throw std::runtime_error("cannot read the outputs: " + Describe(run));
  std::vector<SessionOutput> outputs;
  for (const std::string& line : Lines(run.output)) {
    // The fields are split at white space, one output a line: a name followed by four numbers. A
    // line with fewer fields or a bad number throws, so no half-filled output is returned.
    SessionOutput output;
    std::istringstream fields(line);
    if (!(fields >> output.name >> output.x >> output.y >> output.width >> output.height)) {
      throw std::runtime_error("unexpected output line: " + line);
    }
    outputs.push_back(output);
  }
  return outputs;
}

void KwinSession::SetPrimary(const std::string& name) {
  const SessionRun run = Run(client_, {"set-primary", name, "5000"});
  if (run.exit_status != 0)
    throw std::runtime_error("cannot make " + name + " primary: " + Describe(run));
  // "applied" comes before the new order is announced to other clients.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // Each round starts a new client, so it sees the order that a program started now would get. The
  // order is read before the clock, so at least one look is taken.
  while (true) {
    const std::vector<std::string> order = OutputOrder();
    if (!order.empty() && order[0] == name) return;
    if (Clock::now() >= deadline)
      throw std::runtime_error(name + " did not become the first output");
    std::this_thread::sleep_for(milliseconds(20));
  }
}

void KwinSession::SetScale(const std::string& name, double scale) {
  // to_string writes six decimals, so 1.5 is passed as "1.500000". Unlike SetPrimary, this returns
  // on the client's success without checking what other clients see.
  const SessionRun run = Run(client_, {"set-scale", name, std::to_string(scale), "5000"});
  if (run.exit_status != 0) throw std::runtime_error("cannot scale " + name + ": " + Describe(run));
}

// Returns the window's index in pattern_windows_, which MinimiseTestPattern takes. It returns only
// after the program has said "shown", so a capture made next does not run ahead of that.
std::size_t KwinSession::ShowTestPattern(int x, int y, int width, int height,
                                         const std::string& title) {
  Pipe input = MakePipe();
  Pipe output = MakePipe();
  std::vector<std::string> argv = {pattern_window_, std::to_string(x), std::to_string(y),
                                   std::to_string(width), std::to_string(height)};
  if (!title.empty()) argv.push_back(title);
  SpawnSettings settings = InSession(*this, argv);
  settings.input_fd = input.read.Get();
  settings.output_fd = output.write.Get();
  const pid_t pid = Spawn(settings);
  // Recorded before the wait, so that Stop also ends a window that never appears. The write end of
  // its input stays open for later commands.
  pattern_windows_.push_back({pid, input.write.Release()});
  input.read.Reset();
  // Without this, a window program that dies would leave the loop waiting out its 15 seconds.
  output.write.Reset();

  std::string said;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  pollfd wait{.fd = output.read.Get(), .events = POLLIN, .revents = 0};
  while (said.find('\n') == std::string::npos && ::poll(&wait, 1, MillisecondsLeft(deadline)) > 0) {
    char chunk[64];
    const ssize_t n = ::read(output.read.Get(), chunk, sizeof chunk);
    if (n <= 0) break;
    said.append(chunk, static_cast<std::size_t>(n));
  }
  // The text must match in full: an early end, a timeout or any other message is a failure.
  if (said != "shown\n") throw std::runtime_error("the pattern window did not appear");
  return pattern_windows_.size() - 1;
}

// One byte on the window's standard input is the whole command, and nothing is waited for, so the
// window may still be showing on return. An index that ShowTestPattern did not return makes at()
// throw.
void KwinSession::MinimiseTestPattern(std::size_t window) const {
  if (::write(pattern_windows_.at(window).input_fd, "m", 1) != 1) {
    throw std::runtime_error("cannot reach the pattern window");
  }
}

// Both output streams share one pipe, which is drained only by ReadLine. A program that prints
// more than the pipe holds blocks until someone reads. It runs until it ends by itself or Stop
// kills it.
pid_t KwinSession::StartInBackground(const std::string& executable,
                                     const std::vector<std::string>& arguments) {
  Pipe output = MakePipe();
  std::vector<std::string> argv = {executable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  SpawnSettings settings = InSession(*this, std::move(argv));
  settings.output_fd = output.write.Get();
  settings.error_fd = output.write.Get();
  const pid_t pid = Spawn(settings);
  background_[pid] = output.read.Release();
  return pid;
}

// The timeout covers the whole line, not each byte. An empty result means a timeout, the end of
// the output or a read error, and the bytes already taken of an unfinished line are gone.
std::optional<std::string> KwinSession::ReadLine(pid_t pid, milliseconds timeout) const {
  const auto program = background_.find(pid);
  if (program == background_.end()) throw std::invalid_argument("not a program in the background");
  const auto deadline = Clock::now() + timeout;
  // A byte at a time: whatever follows the line stays in the pipe for the
  // next call.
  std::string line;
  pollfd wait{.fd = program->second, .events = POLLIN, .revents = 0};
  while (true) {
    const int ready = ::poll(&wait, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c = 0;
    if (::read(program->second, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

// Returns only after the relay has confirmed, so a call made afterwards meets the hold. holding_
// is set last: a failed attempt leaves it false, and after a success a second request is refused
// for the rest of the session.
void KwinSession::StopKwinAtCall(const std::string& interface, const std::string& member) {
  if (holding_) throw std::logic_error("one hold a session");
  const std::string command = "hold " + interface + " " + member + "\n";
  if (::write(relay_input_, command.data(), command.size()) !=
      static_cast<ssize_t>(command.size())) {
    throw std::runtime_error("cannot reach the bus relay");
  }
  const std::optional<std::string> said = ReadLine(relay_pid_, std::chrono::seconds(10));
  if (said != "holding") {
    throw std::runtime_error("the bus relay cannot hold the call: " + said.value_or("no answer"));
  }
  holding_ = true;
}

bool KwinSession::KwinStoppedAtCall(milliseconds timeout) {
  // The relay reports the stop once, so the answer is remembered and later calls return true
  // without reading. With no hold requested the result is false at once; after a timeout the
  // question may be asked again.
  if (!kwin_stopped_at_call_ && holding_) {
    const std::optional<std::string> said = ReadLine(relay_pid_, timeout);
    // KWin was exec'd directly by Spawn, so its process id is kwin_pid_: with 4242 the line must
    // read "stopped 4242".
    if (said && *said != "stopped " + std::to_string(kwin_pid_)) {
      throw std::runtime_error("the bus relay stopped another process: " + *said);
    }
    kwin_stopped_at_call_ = said.has_value();
  }
  return kwin_stopped_at_call_;
}

ClientCapture KwinSession::CaptureWithClient(const std::string& screen,
                                             milliseconds timeout) const {
  return RunClientCapture({"capture", screen}, timeout);
}

ClientCapture KwinSession::CaptureWorkspaceWithClient(milliseconds timeout) const {
  return RunClientCapture({"capture-workspace"}, timeout);
}

ClientCapture KwinSession::CaptureActiveWindowWithClient(milliseconds timeout) const {
  return RunClientCapture({"capture-active-window"}, timeout);
}

ClientCapture KwinSession::CaptureWindowWithClient(const std::string& id,
                                                   milliseconds timeout) const {
  return RunClientCapture({"capture-window", id}, timeout);
}

std::map<std::string, std::string> KwinSession::WindowInfo(const std::string& id) const {
  const SessionRun run = Run(client_, {"window-info", id, "5000"});
  if (run.exit_status != 0) {
    throw std::runtime_error("KWin did not describe the window " + id + ": " + Describe(run));
  }
  std::map<std::string, std::string> info;
  for (const std::string& line : Lines(run.output)) {
    const auto equals = line.find('=');
    // Split at the first '=' only, so a value may hold more of them: "caption=a=b" gives "a=b"
    // under "caption". Lines without one are ignored, and a repeated name keeps its last value.
    if (equals != std::string::npos) info[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return info;
}

std::vector<std::string> KwinSession::ScriptObjects() const {
  const SessionRun run = Run(client_, {"script-objects", "5000"});
  if (run.exit_status != 0) {
    throw std::runtime_error("KWin's scripts cannot be listed: " + Describe(run));
  }
  return Lines(run.output);
}

// The reference client's capture `arguments`, followed by the file it
// writes and the timeout.
ClientCapture KwinSession::RunClientCapture(std::vector<std::string> arguments,
                                            milliseconds timeout) const {
  // Shared by all sessions of this process, so no file name is used twice: capture-1.ppm,
  // capture-2.ppm and so on.
  static int counter = 0;
  const fs::path file = fs::path(scratch_dir_) / ("capture-" + std::to_string(++counter) + ".ppm");
  arguments.insert(arguments.end(), {file.string(), std::to_string(timeout.count())});
  ClientCapture capture;
  // Five seconds more than the client is given, so that its own error message arrives before Run
  // would kill it.
  capture.run = Run(client_, arguments, timeout + std::chrono::seconds(5));
  for (const std::string& line : Lines(capture.run.output)) {
    const auto equals = line.find('=');
    if (equals != std::string::npos)
      capture.metadata[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // A failed capture does not throw: the picture stays unset, and the caller has to look at
  // run.exit_status. A client that reports success but leaves a malformed file does throw, from
  // ReadPpm.
  if (capture.run.exit_status == 0) capture.picture = ReadPpm(file);
  std::error_code ignored;
  fs::remove(file, ignored);
  return capture;
}

// Finds processes by the environment they were started with, which works whatever group, session
// or parent they now have. Processes whose environment cannot be read come back as empty text and
// are passed over.
std::vector<pid_t> KwinSession::ProcessesOfSession(const std::string& runtime_dir) {
  const std::string wanted = "XDG_RUNTIME_DIR=" + runtime_dir;
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environment = ReadWholeFile(entry.path() / "environ");
    std::size_t start = 0;
    while (start < environment.size()) {
      const std::size_t end = environment.find('\0', start);
      // Entries in environ are separated by NUL bytes. The whole entry is compared, so
      // ".../runtime" does not match ".../runtime2". If the last entry has no NUL, `end` is npos
      // and compare simply runs to the end of the text.
      if (environment.compare(start, end - start, wanted) == 0) {
        pids.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return pids;
}

// Works from any point Start may have reached: process ids of 0 or below, empty lists and empty
// paths are each skipped. The folder goes last, after the processes that use it.
void KwinSession::Stop() noexcept {
  for (PatternWindow& window : pattern_windows_) {
    ::close(window.input_fd);
    ::kill(-window.pid, SIGKILL);
    WaitForExit(window.pid, Clock::now() + std::chrono::seconds(5));
  }
  pattern_windows_.clear();
  // Before KWin: the relay must not stop it again while it is being ended.
  if (relay_input_ >= 0) ::close(relay_input_);
  relay_input_ = -1;
  // The relay is in this list too, hence the reset of relay_pid_ below.
  for (const auto& [pid, output] : background_) {
    ::close(output);
    ::kill(-pid, SIGKILL);
    WaitForExit(pid, Clock::now() + std::chrono::seconds(5));
  }
  background_.clear();
  relay_pid_ = -1;
  // Kept because the lock file check below needs the number after kwin_pid_ has been cleared.
  const pid_t kwin = kwin_pid_;
  // If the relay left KWin stopped, EndGroup's SIGCONT wakes it so that it can act on SIGTERM.
  EndGroup(kwin_pid_, std::chrono::seconds(5));
  kwin_pid_ = -1;
  if (kwin > 0 && !x_display_.empty()) {
    // KWin makes Xwayland's socket and lock file, with its own pid in the
    // lock; a KWin that was killed outright leaves both behind.
    const std::string number = x_display_.substr(1);
    // A display of ":1" gives /tmp/.X1-lock and the socket /tmp/.X11-unix/X1.
    const fs::path lock = "/tmp/.X" + number + "-lock";
    std::istringstream owner(ReadWholeFile(lock));
    // Both files go only if the lock still names this KWin; another X server may have taken the
    // number since. A missing lock reads as empty text, and the test fails.
    if (pid_t pid = 0; owner >> pid && pid == kwin) {
      std::error_code ignored;
      fs::remove("/tmp/.X11-unix/X" + number, ignored);
      fs::remove(lock, ignored);
    }
  }
  // After KWin, which is a client of this bus and may still use it while shutting down.
  EndGroup(bus_pid_, std::chrono::seconds(5));
  bus_pid_ = -1;
  // Still empty if Start failed before naming the folder, in which case no process was started and
  // there is nothing to search for.
  if (!runtime_dir_.empty()) {
    // Anything that left both groups: programs KWin started detached, and
    // services the bus started.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Scanned again after each round of signals, since a process may start another between the
    // scan and its death. waitpid reaps those that are children of this process.
    while (Clock::now() < deadline) {
      const std::vector<pid_t> left = ProcessesOfSession(runtime_dir_);
      if (left.empty()) break;
      for (const pid_t pid : left) {
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, WNOHANG);
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  if (!base_dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(base_dir_, ignored);
  }
}

}  // namespace trevask::testing
