/*
 * Starts a program in a forked child under the conditions ProgramOptions describes. RunProgram
 * prepares the output files or descriptors, forks, polls until the child ends or its time is up,
 * and then reads the files back. BackgroundProgram only forks and leaves the waiting to its
 * caller. Both go through ExecChild, which changes the child alone, so the test process keeps its
 * own environment, folder, user and limits.
 */
#include "e2e/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/no_unnamed_files.h"

namespace trevask::testing {
namespace {

// Runs in the child and never returns: it either becomes the program or exits, with 126 when a
// checked setup step fails and 127 when the exec does. A negative output_fd means no standard
// output at all.
[[noreturn]] void ExecChild(const std::string& executable, const ProgramOptions& options,
                            int output_fd) {
  if (output_fd < 0) {
    ::close(STDOUT_FILENO);
  } else if (output_fd != STDOUT_FILENO) {
    ::dup2(output_fd, STDOUT_FILENO);
    ::close(output_fd);
  }
  if (options.error_fd >= 0 && options.error_fd != STDERR_FILENO) {
    ::dup2(options.error_fd, STDERR_FILENO);
  }
  for (const auto& [name, value] : options.environment) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
    ::_exit(126);
  }
  // The group has to change first: once setuid has given up root, setgid would be refused.
  if (options.user_id && (::setgid(*options.user_id) != 0 || ::setuid(*options.user_id) != 0)) {
    ::_exit(126);
  }
  if (options.address_space_limit) {
    const rlimit limit{*options.address_space_limit, *options.address_space_limit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  if (options.without_unnamed_files && !RefuseUnnamedFiles()) ::_exit(126);
  // The wrapper goes first, so {"faketime", "2024-03-05 09:07:41"} makes faketime argv[0], with
  // the executable and its arguments following. The pointers borrow from strings that live until
  // the exec.
  std::vector<char*> argv;
  for (const std::string& word : options.wrapper) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : options.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

std::string ProgramPath() {
  const char* other = std::getenv("TREVASK_TEST_PROGRAM");
  // A variable set to the empty string counts as unset.
  return other != nullptr && *other != '\0' ? other : TREVASK_EXE;
}

ProgramRun RunProgram(const std::string& executable, const ProgramOptions& options) {
  std::string output_path;
  int output_fd = -1;
  int pipe_fds[2] = {-1, -1};
  switch (options.standard_output) {
    case StandardOutput::kFile: {
      char name[] = "/tmp/trevask-output-XXXXXX";
      output_fd = ::mkstemp(name);
      output_path = name;
      break;
    }
    case StandardOutput::kClosed:
      break;
    case StandardOutput::kBrokenPipe:
      if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
      ::close(pipe_fds[0]);
      // The read end is already closed, so the child's writes find no reader.
      output_fd = pipe_fds[1];
      break;
    case StandardOutput::kFullDevice:
      output_fd = ::open("/dev/full", O_WRONLY);
      break;
  }
  if (options.standard_output != StandardOutput::kClosed && output_fd < 0) {
    throw std::runtime_error("cannot prepare standard output");
  }

  ProgramOptions child_options = options;
  std::string errors_path;
  // A descriptor given by the caller takes precedence; capture_errors then has no effect and
  // errors stays empty.
  if (options.capture_errors && options.error_fd < 0) {
    char name[] = "/tmp/trevask-errors-XXXXXX";
    child_options.error_fd = ::mkstemp(name);
    if (child_options.error_fd < 0) throw std::runtime_error("cannot prepare standard error");
    errors_path = name;
  }

  const pid_t child = ::fork();
  if (child == 0) ExecChild(executable, child_options, output_fd);
  if (output_fd >= 0) ::close(output_fd);
  // Only the descriptor opened here is closed; one passed in error_fd remains the caller's.
  if (!errors_path.empty()) ::close(child_options.error_fd);
  if (child < 0) throw std::runtime_error("fork failed");

  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int status = 0;
  // WNOHANG returns 0 while the child is still running, which leaves room to check the deadline
  // between polls.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After a timeout both fields keep their defaults, so the SIGKILL sent above is not reported as
  // the program's own end.
  if (!run.timed_out && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (!run.timed_out && WIFSIGNALED(status)) run.signal = WTERMSIG(status);

  if (!output_path.empty()) {
    std::ifstream file(output_path, std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(file), {});
    ::unlink(output_path.c_str());
  }
  if (!errors_path.empty()) {
    std::ifstream file(errors_path, std::ios::binary);
    run.errors.assign(std::istreambuf_iterator<char>(file), {});
    ::unlink(errors_path.c_str());
  }
  return run;
}

BackgroundProgram::BackgroundProgram(const std::string& executable, const ProgramOptions& options,
                                     bool held) {
  // Output is discarded whatever standard_output says; capture_errors and timeout are not used
  // here either, though error_fd is.
  const int output_fd = ::open("/dev/null", O_WRONLY);
  pid_ = ::fork();
  if (pid_ == 0) {
    if (held) ::raise(SIGSTOP);
    ExecChild(executable, options, output_fd);
  }
  ::close(output_fd);
  if (pid_ < 0) throw std::runtime_error("fork failed");
  int status = 0;
  // WUNTRACED makes waitpid report a stopped child; without it the call would block until the
  // child ended.
  if (held && (::waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status))) {
    throw std::runtime_error("the held child did not stop");
  }
}

// Returns -1 both when time runs out and when a signal ended the program; Running tells the two
// apart.
int BackgroundProgram::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once reaped, the process id may be reused, so it is forgotten to keep the destructor from
      // killing a stranger.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// Reaps the child if it has ended and drops its status, so a later Wait returns -1 even after a
// normal exit.
bool BackgroundProgram::Running() {
  if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

BackgroundProgram::~BackgroundProgram() {
  // SIGKILL also ends a child that is still held in its stop.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace trevask::testing
