// Every fault a run can meet, through the real program on a real X server:
// the exact console bytes, the exit status, and what is on disk afterwards.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "support/full_file_system.h"
#include "support/jpeg_files.h"
#include "support/stopped_process.h"
#include "support/usage_screen.h"
#include "x11/screen_pattern.h"
#include "x11/x_request_hold.h"
#include "x11/xvfb.h"

namespace trevask::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::uint8_t> kGoodPicture = {0xFF, 0xD8, 'g', 'o', 'o', 'd', 0xFF, 0xD9};
constexpr unsigned kNobody = 65534;

std::string ErrorLines(const std::string& path) { return "Error saving file " + path + "\r\n\r\n"; }

class FaultMatrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<Xvfb>("160x120x24");
    ShowOnRoot(server_->Display(), MakeTestPattern(160, 120));
  }

  ProgramRun Run(std::vector<std::string> arguments, ProgramOptions options = {}) {
    options.arguments = std::move(arguments);
    options.environment.try_emplace("DISPLAY", server_->Display());
    return RunProgram(ProgramPath(), options);
  }

  // As an ordinary user, since root may write where the test forbids it.
  ProgramOptions Unprivileged() {
    ProgramOptions options;
    if (::geteuid() == 0) {
      options.user_id = kNobody;
      ::chmod(folder_.Path().c_str(), 0755);
    }
    return options;
  }

  std::unique_ptr<Xvfb> server_;
  TempFolder folder_;
};

// Each failure names its cause on standard error, in one line, after the
// same error lines and status as ever; a run that succeeds says nothing.
TEST_F(FaultMatrixTest, EveryFailureSaysWhyOnStandardError) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a full file system needs root";
  const std::string read_only = folder_ / "read-only.jpg";
  WriteFile(read_only, kGoodPicture);
  ::chmod(read_only.c_str(), 0444);
  const std::string full = folder_ / "full";
  const FullFileSystem full_file_system(
      full, [&](const std::string& root) { WriteFile(root + "/shot.jpg", kGoodPicture); });
  struct Case {
    const char* what;
    std::string path;
    std::map<std::string, std::optional<std::string>> environment;
    bool unprivileged;
    std::vector<std::string> cause;  // the words that matter
  };
  const Case cases[] = {
      {"no display",
       folder_ / "shot.jpg",
       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
       false,
       {"cannot capture the screen", "neither WAYLAND_DISPLAY nor DISPLAY is set"}},
      {"a display that is not there",
       folder_ / "shot.jpg",
       {{"DISPLAY", ":9999"}},
       false,
       {"cannot capture the screen", "\":9999\"", "DISPLAY"}},
      {"a missing folder",
       folder_ / "missing/shot.jpg",
       {},
       false,
       {"cannot save the picture", "No such file or directory"}},
      {"a full file system",
       full + "/shot.jpg",
       {},
       false,
       {"cannot save the picture", "No space left on device"}},
      {"a read-only file", read_only, {}, true, {"cannot save the picture", "Permission denied"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramOptions options = c.unprivileged ? Unprivileged() : ProgramOptions{};
    options.capture_errors = true;
    for (const auto& [name, value] : c.environment) options.environment[name] = value;
    const std::vector<std::uint8_t> before =
        fs::exists(c.path) ? ReadFile(c.path) : std::vector<std::uint8_t>{};
    const ProgramRun run = Run({c.path, "-quality", "100"}, options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, ErrorLines(c.path));
    EXPECT_THAT(run.errors, ::testing::StartsWith("trevask: "));
    EXPECT_THAT(run.errors, ::testing::EndsWith("\r\n"));
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    for (const std::string& words : c.cause) EXPECT_THAT(run.errors, ::testing::HasSubstr(words));
    if (!before.empty()) {
      EXPECT_EQ(ReadFile(c.path), before);
    }
  }

  ProgramOptions options;
  options.capture_errors = true;
  const ProgramRun run = Run({folder_ / "good.jpg"}, options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "");
}

TEST_F(FaultMatrixTest, ReadOnlyFolderCreatesNothing) {
  const std::string folder = folder_ / "read-only";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0555);
  const ProgramRun run = Run({folder + "/shot.jpg"}, Unprivileged());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, ErrorLines(folder + "/shot.jpg"));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(FaultMatrixTest, FileInUseIsKept) {
  const std::string path = folder_ / "shot.jpg";
  WriteFile(path, kGoodPicture);
  const int holder = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const ProgramRun run = Run({path});
  ::close(holder);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, ErrorLines(path));
  EXPECT_EQ(ReadFile(path), kGoodPicture);
}

// A small file system with no room left: the picture cannot be written, and
// a picture already there keeps its contents. No temporary file is left,
// whether the file system has unnamed files or not.
TEST_F(FaultMatrixTest, FullFileSystemKeepsTheOldPicture) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  for (const bool unnamed_files : {true, false}) {
    SCOPED_TRACE(unnamed_files ? "with O_TMPFILE" : "without O_TMPFILE");
    const std::string mount_point = folder_ / "small";
    const std::string existing = mount_point + "/existing.jpg";
    ProgramOptions options;
    options.without_unnamed_files = !unnamed_files;
    ProgramRun replace;
    ProgramRun create;
    std::vector<std::uint8_t> after;
    bool created = false;
    std::vector<std::string> names;
    {
      const FullFileSystem full(mount_point,
                                [&](const std::string&) { WriteFile(existing, kGoodPicture); });
      // At quality 100 the picture needs more room than the old one holds.
      replace = Run({existing, "-quality", "100"}, options);
      create = Run({mount_point + "/new.jpg", "-quality", "100"}, options);
      after = ReadFile(existing);
      created = fs::exists(mount_point + "/new.jpg");
      for (const fs::directory_entry& entry : fs::directory_iterator(mount_point)) {
        names.push_back(entry.path().filename());
      }
    }

    EXPECT_EQ(replace.exit_status, 1);
    EXPECT_EQ(replace.output, ErrorLines(existing));
    EXPECT_EQ(after, kGoodPicture);
    EXPECT_EQ(create.exit_status, 1);
    EXPECT_EQ(create.output, ErrorLines(mount_point + "/new.jpg"));
    EXPECT_FALSE(created) << "the failed run left a file behind";
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("existing.jpg", "filler"));
  }
}

TEST_F(FaultMatrixTest, UnwritableStandardOutput) {
  struct Case {
    StandardOutput output;
    std::vector<std::string> arguments;
    int exit_status;
  };
  const std::string good = folder_ / "good.jpg";
  const std::string bad = folder_ / "missing/shot.jpg";
  const Case cases[] = {
      // A run that succeeds prints nothing, so it does not need the console.
      {StandardOutput::kClosed, {good}, 0},
      {StandardOutput::kBrokenPipe, {good}, 0},
      {StandardOutput::kFullDevice, {good}, 0},
      // The error lines cannot be written: ended, status 1, no hang.
      {StandardOutput::kClosed, {bad}, 1},
      {StandardOutput::kBrokenPipe, {bad}, 1},
      {StandardOutput::kFullDevice, {bad}, 1},
  };
  for (const Case& c : cases) {
    ProgramOptions options;
    options.standard_output = c.output;
    options.timeout = std::chrono::seconds(10);
    const ProgramRun run = Run(c.arguments, options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, c.exit_status)
        << static_cast<int>(c.output) << " " << c.arguments[0];
  }
  EXPECT_NO_THROW(Decode(ReadFile(good)));
}

// A named pipe at the path: with a reader the picture goes through it; with
// none the run fails at once instead of waiting forever on a full pipe.
TEST_F(FaultMatrixTest, NamedPipe) {
  const std::string fifo = folder_ / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ProgramOptions options;
  options.timeout = std::chrono::seconds(10);
  ProgramRun run = Run({fifo, "-quality", "100"}, options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, ErrorLines(fifo));

  // The reading end is open before the run starts, so the run finds a
  // reader whichever thread the scheduler runs first. Opened without
  // waiting, it reports the end only once a writer has come and gone.
  const int read_end = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(read_end, 0);
  std::vector<std::uint8_t> received;
  std::thread reader([&] {
    pollfd wait{.fd = read_end, .events = POLLIN, .revents = 0};
    std::uint8_t chunk[65536];
    while (::poll(&wait, 1, 30000) > 0) {
      const ssize_t got = ::read(read_end, chunk, sizeof chunk);
      if (got > 0) {
        received.insert(received.end(), chunk, chunk + got);
      } else if (got == 0 || errno != EAGAIN) {
        break;
      }
    }
  });
  run = Run({fifo, "-quality", "100"}, options);
  reader.join();
  ::close(read_end);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(Decode(received).width, 160);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// The program's first request for the screen's pixels: MIT-SHM's GetImage
// where the server has the extension, else the core one.
XRequestHold::Match PictureRequest(const std::string& display) {
  constexpr std::uint8_t kGetImage = 73;
  constexpr std::uint8_t kShmGetImage = 4;
  const std::optional<std::uint8_t> shm = XRequestHold::MajorOpcode(display, "MIT-SHM");
  return [shm](const XMessage& message) {
    return !message.setup && (message.major == kGetImage ||
                              (shm && message.major == *shm && message.minor == kShmGetImage));
  };
}

bool ConnectionSetup(const XMessage& message) { return message.setup; }

// The X server dies while the run waits on it, for the answer to the
// connection's setup or to its request for the picture: the run ends
// promptly once it has, with the error lines, and writes no picture. The
// message is held on its way until the server is stopped, so the server
// cannot have answered it, and the server is killed then: at once, or once
// the run is asleep waiting for the answer.
TEST_F(FaultMatrixTest, ServerKilledDuringTheCapture) {
  using std::chrono::milliseconds;
  const std::string path = folder_ / "shot.jpg";
  struct Case {
    const char* name;
    bool at_the_picture;
    bool once_waiting;
  };
  const Case cases[] = {
      {"at the setup, at once", false, false},
      {"at the picture, at once", true, false},
      {"at the picture, once the run waits for the answer", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xvfb server("160x120x24");
    XRequestHold hold(server.Display(),
                      c.at_the_picture ? PictureRequest(server.Display()) : ConnectionSetup,
                      server.Pid());
    std::optional<std::chrono::steady_clock::time_point> killed;
    bool seen_waiting = false;
    std::thread killer([&] {
      if (!hold.WaitUntilActed(std::chrono::seconds(30))) return;
      // Within the run's own bound, which it would otherwise fail by.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
      while (c.once_waiting && !(seen_waiting = WaitsForInput(hold.HeldClient())) &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
      }
      killed = std::chrono::steady_clock::now();
      ::kill(server.Pid(), SIGKILL);
    });
    ProgramOptions options;
    options.environment["DISPLAY"] = hold.Display();
    options.timeout = std::chrono::seconds(30);
    const ProgramRun run = Run({path}, options);
    const auto ended = std::chrono::steady_clock::now();
    killer.join();
    ASSERT_TRUE(killed.has_value()) << "never held: " << hold.Fault();
    EXPECT_EQ(seen_waiting, c.once_waiting);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, ErrorLines(path));
    EXPECT_LT(ended - *killed, std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(path));
  }
}

// An X server that stops answering (here: stopped, never killed) fails the
// capture within the bound, whether it stops before the run connects or at
// the run's first request for the picture, with the server grabbed by then
// (that request held on its way until the server is stopped); the old
// picture stays.
TEST_F(FaultMatrixTest, StoppedServerFailsWithinTheBound) {
  const std::string path = folder_ / "shot.jpg";
  for (const bool at_the_picture : {false, true}) {
    SCOPED_TRACE(at_the_picture ? "stopped at the picture's request" : "stopped before the run");
    Xvfb server("3840x2160x24");
    WriteFile(path, kGoodPicture);
    ProgramOptions options;
    options.timeout = std::chrono::seconds(30);
    options.capture_errors = true;
    std::optional<XRequestHold> hold;
    if (at_the_picture) {
      hold.emplace(server.Display(), PictureRequest(server.Display()), server.Pid());
      options.environment["DISPLAY"] = hold->Display();
    } else {
      options.environment["DISPLAY"] = server.Display();
      ASSERT_TRUE(StopAndWait(server.Pid(), std::chrono::seconds(10)));
    }
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun run = Run({path}, options);
    const auto took = std::chrono::steady_clock::now() - started;
    if (hold) {
      EXPECT_TRUE(hold->ActedWhileHeld()) << hold->Fault();
      hold.reset();
    }
    ::kill(server.Pid(), SIGCONT);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, ErrorLines(path));
    EXPECT_EQ(ReadFile(path), kGoodPicture);
    // Ended by the program's own bound, the cause says; in less than twice
    // that, which a second wait of it would not be.
    EXPECT_THAT(run.errors, ::testing::HasSubstr("The X server did not answer in time"));
    EXPECT_LT(took, std::chrono::seconds(20));
  }
}

TEST_F(FaultMatrixTest, NoScreenKeepsTheOldPicture) {
  const std::string path = folder_ / "shot.jpg";
  for (const char* display : {static_cast<const char*>(nullptr), ":9999", "nohost:0"}) {
    WriteFile(path, kGoodPicture);
    ProgramOptions options;
    options.environment["DISPLAY"] = display ? std::optional<std::string>(display) : std::nullopt;
    const ProgramRun run = Run({path}, options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, ErrorLines(path));
    EXPECT_EQ(ReadFile(path), kGoodPicture);
  }
}

// Memory limited to every size from too little to start with to enough for
// the whole run: each run either succeeds with a picture, or fails with its
// error lines or the last-chance report, status 1 and the old picture kept.
// Never a crash, never a damaged file.
TEST_F(FaultMatrixTest, LimitedMemoryNeverCrashesOrDamages) {
  if (kUnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer needs more address space than any limit";
  // A large screen, so that its pixels and the encoder's buffers are most of
  // what the run needs.
  Xvfb large("3840x2160x24");
  ShowOnRoot(large.Display(), MakeTestPattern(3840, 2160));
  const std::string path = folder_ / "shot.jpg";
  int succeeded = 0;
  int failed = 0;
  for (unsigned long megabytes = 8; megabytes <= 128; megabytes += 4) {
    WriteFile(path, kGoodPicture);
    ProgramOptions options;
    options.environment["DISPLAY"] = large.Display();
    options.address_space_limit = megabytes << 20;
    // The same address space on every machine: the encoder takes a thread
    // (and its stack) per processor the run may use, and glibc reserves
    // 64 MiB of it for each thread's own heap as the threads happen to
    // meet, so that the same limit would succeed or fail by the machine's
    // size and the order its threads ran in.
    options.wrapper = {"taskset", "--cpu-list", "0,1"};
    options.environment["MALLOC_ARENA_MAX"] = "1";
    const ProgramRun run = Run({path, "-quality", "90"}, options);
    SCOPED_TRACE(std::to_string(megabytes) + " MiB: " + run.output);
    ASSERT_EQ(run.signal, 0) << "crashed";
    ASSERT_FALSE(run.timed_out);
    if (run.exit_status == 127 && run.output.empty()) continue;  // too little to load the program
    if (run.exit_status == 0) {
      ++succeeded;
      EXPECT_EQ(run.output, "");
      EXPECT_NO_THROW(Decode(ReadFile(path)));
    } else {
      ++failed;
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_THAT(run.output, ::testing::AnyOf(ErrorLines(path),
                                               ::testing::MatchesRegex(
                                                   "Exception EOutOfMemory in module trevask at "
                                                   "[0-9A-F]{8,}\\.\nOut of memory\\.\r\n")));
      EXPECT_EQ(ReadFile(path), kGoodPicture);
    }
  }
  EXPECT_GT(succeeded, 0);
  EXPECT_GT(failed, 0);
}

TEST_F(FaultMatrixTest, OddPathsAreShownAsGiven) {
  const std::string long_name(5000, 'n');
  const std::string odd =
      "/nonexistent/\x80\xff%s%n%d \x01\x1b\x7f"
      "100%.jpg";
  for (const std::string& path : {folder_ / long_name, odd, folder_ / (long_name + "/x.jpg")}) {
    const ProgramRun run = Run({path, "-adddate", "-quality", "5"});
    EXPECT_EQ(run.exit_status, 1);
    ASSERT_THAT(run.output, ::testing::StartsWith("Error saving file "));
    const std::string shown = run.output.substr(18, run.output.size() - 18 - 4);
    // The dated name keeps every byte of the path before it.
    const std::string base =
        path.substr(0, path.rfind('.') == std::string::npos ? path.size() : path.rfind('.'));
    EXPECT_EQ(shown.substr(0, std::min(shown.size(), base.size())), base.substr(0, shown.size()));
    EXPECT_THAT(run.output, ::testing::EndsWith("\r\n\r\n"));
  }
}

TEST_F(FaultMatrixTest, UsageScreenForOddValues) {
  for (const std::string value : {"\x80", "%d", "75\x01", "\x1b[31m"}) {
    const ProgramRun run = Run({folder_ / "x.jpg", "-quality", value});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, kUsageScreen);
  }
}

}  // namespace
}  // namespace trevask::testing
