// Times Trevask's GNOME path beside gnome-screenshot on the same headless
// GNOME Shell, both run as the session's user:
//
//   gnome_bench TREVASK OUT_FOLDER [SESSIONS [ROUNDS [WIDTHxHEIGHT]]]
//
// For each of SESSIONS (3) fresh sessions of one monitor (1920x1080) showing
// the tests' known picture: the first call of each tool (the first call that
// needs the portal starts its services; the sessions take turns at which
// tool goes first), then ROUNDS (21) rounds, each tool once a round, the
// round's first tool taking turns. The tools: Trevask (writing
// OUT_FOLDER/trevask.jpg at quality 75), gnome-screenshot -f
// (OUT_FOLDER/gnome-screenshot.png), and the tests' own portal client, which
// makes the portal's call alone and deletes the picture: the floor under
// Trevask's time. Prints one line per run:
// "SESSION ROUND TOOL MILLISECONDS PEAK_KIB", ROUND being "first" for the
// first calls.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "gnome/gnome_session.h"

namespace {

using trevask::testing::GnomeSession;

struct Timing {
  double milliseconds = 0;
  long peak_kib = 0;
};

// Runs `command` as the session's user with its environment, and times it
// from fork to exit. Throws when it fails or takes more than 90 s.
Timing TimeRun(const GnomeSession& session, const std::vector<std::string>& command) {
  std::vector<std::string> environment;
  for (const auto& [name, value] : session.Environment()) {
    if (value) environment.push_back(name + "=" + *value);
  }
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const uid_t user = session.UserId();

  // What the tools print would mix with the times.
  const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (quiet < 0 || ::dup2(quiet, STDOUT_FILENO) < 0 || ::setgroups(0, nullptr) != 0 ||
        ::setgid(user) != 0 || ::setuid(user) != 0 || ::chdir(session.Home().c_str()) != 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (quiet >= 0) ::close(quiet);
  if (pid < 0) throw std::runtime_error("fork failed");
  // Woken the moment it ends, yet never waiting more than the bound.
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd ended{handle, POLLIN, 0};
  if (handle < 0 || ::poll(&ended, 1, 90'000) != 1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (handle >= 0) ::close(handle);
    throw std::runtime_error(command[0] + " did not end within 90 s");
  }
  const auto ended_at = std::chrono::steady_clock::now();
  ::close(handle);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(command[0] + " failed with status " + std::to_string(status));
  }
  return {std::chrono::duration<double, std::milli>(ended_at - started).count(), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gnome_bench TREVASK OUT_FOLDER [SESSIONS [ROUNDS [WxH]]]\n");
    return 2;
  }
  const std::string trevask = argv[1];
  const std::string out = argv[2];
  const int sessions = argc > 3 ? std::atoi(argv[3]) : 3;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 21;
  const std::string size = argc > 5 ? argv[5] : "1920x1080";
  const int width = std::atoi(size.c_str());
  const int height = std::atoi(size.c_str() + size.find('x') + 1);
  try {
    std::filesystem::create_directories(out);
    for (int number = 0; number < sessions; ++number) {
      GnomeSession session({{width, height}});
      // Its user writes the files; the session folder is not left to others.
      if (::chown(out.c_str(), session.UserId(), session.UserId()) != 0) {
        throw std::runtime_error("cannot hand " + out + " to the session's user");
      }
      session.ShowPicture(0, 0, width, height);
      const std::vector<std::string> tools[] = {
          {trevask, out + "/trevask.jpg", "-quality", "75"},
          {"/usr/bin/gnome-screenshot", "-f", out + "/gnome-screenshot.png"},
          {TREVASK_GNOME_PORTAL_CLIENT, "screenshot", "--delete"},
      };
      const char* names[] = {"trevask", "gnome-screenshot", "portal-call"};
      constexpr int kTools = 3;
      for (int turn = 0; turn < kTools; ++turn) {
        const int tool = (turn + number) % kTools;
        const Timing timing = TimeRun(session, tools[tool]);
        std::printf("%d first %s %.1f %ld\n", number, names[tool], timing.milliseconds,
                    timing.peak_kib);
      }
      for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < kTools; ++turn) {
          const int tool = (turn + round) % kTools;
          const Timing timing = TimeRun(session, tools[tool]);
          std::printf("%d %d %s %.1f %ld\n", number, round, names[tool], timing.milliseconds,
                      timing.peak_kib);
        }
      }
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "gnome_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
