/*
 * Reads process and thread states from /proc: to stop a process and poll until the kernel shows it
 * stopped, and to find a thread asleep in a waiting call. Each answer is read afresh and holds
 * only for the moment of reading.
 */
#include "support/stopped_process.h"

#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace trevask::testing {

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The name in parentheses may hold anything, spaces and ") " included.
  const auto name_end = text.rfind(") ");
  // In "12 (a) b) S 1" the last ") " ends the name, and two characters on is the state, S.
  return name_end == std::string::npos ? '?' : text[name_end + 2];
}

bool StopAndWait(pid_t pid, std::chrono::milliseconds timeout) {
  if (::kill(pid, SIGSTOP) != 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (ProcessState(pid) != 'T') {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::function<std::string()> StopAction(pid_t pid, const std::string& name) {
  // Both are copied, since the action may run after the caller's string is gone.
  return [pid, name] {
    return StopAndWait(pid, std::chrono::seconds(10)) ? std::string()
                                                      : name + " could not be stopped";
  };
}

bool WaitsForInput(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  // With the error code, a process that has gone gives no entries and so false, not an exception.
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream file(task.path() / "syscall");
    long call = -1;
    // "running" while it runs; the call's number while it is in one.
    if (!(file >> call)) continue;
    // Newer architectures have no number for the older calls, hence the condition.
    constexpr long kWaits[] = {
        SYS_read, SYS_readv,  SYS_recvfrom,   SYS_recvmsg, SYS_ppoll, SYS_pselect6, SYS_epoll_pwait,
#ifdef SYS_poll
        SYS_poll, SYS_select, SYS_epoll_wait,
#endif
    };
    std::ifstream stat(task.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto name_end = text.rfind(") ");
    const bool asleep = name_end != std::string::npos && text[name_end + 2] == 'S';
    // The call alone is not enough: a thread stopped inside one shows T and does not count.
    if (asleep && std::ranges::find(kWaits, call) != std::end(kWaits)) return true;
  }
  return false;
}

}  // namespace trevask::testing
