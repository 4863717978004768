// Runs the real executable as a user's shell or script would.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trevask::testing {

enum class StandardOutput {
  kFile,        // redirected to a file, read back afterwards
  kClosed,      // no descriptor 1 at all
  kBrokenPipe,  // a pipe whose reader has gone
  kFullDevice,  // /dev/full: every write fails with ENOSPC
};

struct ProgramOptions {
  std::vector<std::string> arguments;
  StandardOutput standard_output = StandardOutput::kFile;
  // Variables to set (a value) or remove (no value) in the child.
  std::map<std::string, std::optional<std::string>> environment;
  std::string working_directory;                     // empty: this process's
  std::optional<unsigned> user_id;                   // run as this user (and group of the same id)
  std::optional<unsigned long> address_space_limit;  // bytes, as `ulimit -v` sets it
  // As on a file system without unnamed temporary files (O_TMPFILE).
  bool without_unnamed_files = false;
  // The program's standard error, when set (the caller keeps its own copy);
  // otherwise, with capture_errors, a file read back into ProgramRun::errors;
  // otherwise this process's.
  int error_fd = -1;
  bool capture_errors = false;
  // A command to run the program under, such as {"faketime", "2024-03-05 09:07:41"}.
  std::vector<std::string> wrapper;
  std::chrono::milliseconds timeout{30000};
};

struct ProgramRun {
  int exit_status = -1;  // -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, if one did
  bool timed_out = false;
  std::string output;  // standard output, for StandardOutput::kFile
  std::string errors;  // standard error, with ProgramOptions::capture_errors
};

// Whether the build's own program (built like these tests) runs under
// AddressSanitizer, which cannot start under an address-space limit or behind
// an LD_PRELOAD.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// The path of the program under test: the one the build passed, or the one
// TREVASK_TEST_PROGRAM names, another build of the same program. The test
// scripts run some of the sanitizer build's tests on the plain build's
// program this way; tests that look at kUnderAddressSanitizer are not among
// them.
std::string ProgramPath();

ProgramRun RunProgram(const std::string& executable, const ProgramOptions& options);

// A program left running while the test goes on; killed when destroyed.
class BackgroundProgram {
 public:
  // `held`: the child stops itself before it starts the program, and this
  // returns once it has stopped; destroyed then, the program never ran.
  BackgroundProgram(const std::string& executable, const ProgramOptions& options,
                    bool held = false);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  // Waits up to `timeout` for it to end; its exit status, or -1.
  int Wait(std::chrono::milliseconds timeout);
  // Whether it has not ended yet.
  bool Running();
  int Pid() const { return pid_; }

 private:
  int pid_ = -1;
};

}  // namespace trevask::testing
