// The real program taking real pictures of a real (virtual) X server.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "support/jpeg_files.h"
#include "support/stopped_process.h"
#include "support/usage_screen.h"
#include "x11/screen_pattern.h"
#include "x11/xvfb.h"

namespace trevask::testing {
namespace {

const std::vector<std::uint8_t> kOldPicture = {'a', ' ', 'g', 'o', 'o', 'd', ' ', 'p', 'i', 'c'};

class ProgramCaptureTest : public ::testing::Test {
 protected:
  void StartScreen(int width, int height, int depth) {
    server_ = std::make_unique<Xvfb>(std::to_string(width) + "x" + std::to_string(height) + "x" +
                                     std::to_string(depth));
    pattern_ = MakeTestPattern(width, height);
    ShowOnRoot(server_->Display(), pattern_);
  }

  ProgramRun Capture(std::vector<std::string> arguments, ProgramOptions options = {}) {
    options.arguments = std::move(arguments);
    options.environment["DISPLAY"] = server_->Display();
    return RunProgram(ProgramPath(), options);
  }

  std::unique_ptr<Xvfb> server_;
  TestPicture pattern_;
  TempFolder folder_;
};

TEST_F(ProgramCaptureTest, WritesTheScreenAsTheReferenceEncoderWould) {
  StartScreen(203, 101, 24);
  const std::string path = folder_ / "shot.jpg";
  const ProgramRun run = Capture({path, "-quality", "90"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadFile(path), ReferenceEncode(203, 101, AsShownRgb(pattern_, 8, 8, 8), 90));
}

// "-" is standard output: through a pipe, the very bytes a file gets, and
// nothing else there; -adddate has no name to date. A file really named so
// is "./-".
TEST_F(ProgramCaptureTest, TheNameDashIsStandardOutput) {
  StartScreen(203, 101, 24);
  const std::vector<std::uint8_t> expected =
      ReferenceEncode(203, 101, AsShownRgb(pattern_, 8, 8, 8), 90);
  ProgramOptions piped;
  // A pipe to cat, whose output the run reads back; the pipeline's status is
  // the program's when it fails.
  piped.wrapper = {"bash", "-c", "set -o pipefail; \"$@\" | cat", "bash"};
  piped.capture_errors = true;
  piped.working_directory = folder_.Path();
  for (const char* add_date : {"", "-adddate"}) {
    SCOPED_TRACE(add_date);
    const ProgramRun run = Capture({"-", "-quality", "90", add_date}, piped);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(std::vector<std::uint8_t>(run.output.begin(), run.output.end()), expected);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder_.Path()));

  ProgramOptions in_folder;
  in_folder.working_directory = folder_.Path();
  EXPECT_EQ(Capture({"./-", "-quality", "90"}, in_folder).exit_status, 0);
  EXPECT_EQ(ReadFile(folder_ / "-"), expected);
}

// With "-", whatever is not the picture goes to standard error: a failed
// capture, a reader that went away, the usage screen. Standard output stays
// empty, and a closed pipe is a failure with its cause, never a signal.
TEST_F(ProgramCaptureTest, WithDashNothingButThePictureGoesToStandardOutput) {
  StartScreen(64, 48, 24);
  ProgramOptions no_display;
  no_display.capture_errors = true;
  no_display.environment["DISPLAY"] = ":99999";
  no_display.arguments = {"-"};
  const ProgramRun failed = RunProgram(ProgramPath(), no_display);
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_EQ(failed.output, "");
  EXPECT_THAT(failed.errors, ::testing::StartsWith("Error saving file -\r\n\r\ntrevask: cannot "
                                                   "capture the screen: "));

  ProgramOptions closed;
  closed.standard_output = StandardOutput::kBrokenPipe;
  closed.capture_errors = true;
  const ProgramRun broken = Capture({"-"}, closed);
  EXPECT_EQ(broken.signal, 0);
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_EQ(broken.errors,
            "Error saving file -\r\n\r\ntrevask: cannot save the picture: Cannot write the "
            "picture to standard output: Broken pipe\r\n");

  ProgramOptions usage;
  usage.capture_errors = true;
  const ProgramRun bad = Capture({"-", "-quality", "0"}, usage);
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.output, "");
  EXPECT_EQ(bad.errors, kUsageScreen);
}

// -delay: the capture comes after the wait. The run is stopped while it is
// seen waiting (in clock_nanosleep), the screen changed, and the run let go:
// the picture is the new screen. A path that cannot be written fails at
// once, not an hour later.
TEST_F(ProgramCaptureTest, DelayWaitsBeforeTheCapture) {
  StartScreen(96, 64, 24);
  TestPicture changed = pattern_;  // the pattern in inverted colours
  for (auto& pixel : changed.pixels) {
    pixel = {static_cast<std::uint8_t>(255 - pixel.red),
             static_cast<std::uint8_t>(255 - pixel.green),
             static_cast<std::uint8_t>(255 - pixel.blue)};
  }
  const std::string path = folder_ / "shot.jpg";
  bool seen_waiting = false;
  for (int attempt = 0; attempt < 5 && !seen_waiting; ++attempt) {
    ShowOnRoot(server_->Display(), pattern_);
    ProgramOptions options;
    options.arguments = {path, "-quality", "90", "-delay", "2"};
    options.environment["DISPLAY"] = server_->Display();
    const auto started = std::chrono::steady_clock::now();
    BackgroundProgram run(ProgramPath(), options);
    const std::string syscall = "/proc/" + std::to_string(run.Pid()) + "/syscall";
    // clock_nanosleep's number on x86-64.
    const auto in_wait = [&syscall] {
      std::ifstream file(syscall);
      std::string number;
      file >> number;
      return number == "230";
    };
    // Looked for until the run ends, for a minute at most: however long it
    // takes to start, it is seen in its two seconds' wait.
    for (int look = 0; look < 12000 && run.Running() && !in_wait(); ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Until the run has stopped, it is on its way out of the wait to take
    // the signal and shows no system call.
    StopAndWait(run.Pid(), std::chrono::seconds(10));
    // Stopped, and still in the wait: whatever the screen shows next is
    // what the capture takes. Otherwise the wait ended first; try again.
    seen_waiting = in_wait();
    if (seen_waiting) ShowOnRoot(server_->Display(), changed);
    ::kill(run.Pid(), SIGCONT);
    EXPECT_EQ(run.Wait(std::chrono::seconds(30)), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
  ASSERT_TRUE(seen_waiting) << "the run was never seen in its wait";
  EXPECT_EQ(ReadFile(path), ReferenceEncode(96, 64, AsShownRgb(changed, 8, 8, 8), 90));

  ProgramOptions options;
  options.capture_errors = true;
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun refused = Capture({folder_ / "none/shot.jpg", "-delay", "3600"}, options);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_THAT(refused.errors, ::testing::HasSubstr("trevask: cannot save the picture: Cannot "
                                                   "create file "));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST_F(ProgramCaptureTest, WritesASixteenBitScreenInItsTrueColours) {
  StartScreen(160, 90, 16);
  const std::string path = folder_ / "shot.jpg";
  const ProgramRun run = Capture({path});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadFile(path), ReferenceEncode(160, 90, AsShownRgb(pattern_, 5, 6, 5), 75));
}

TEST_F(ProgramCaptureTest, ReplacesAnExistingFile) {
  StartScreen(64, 48, 24);
  const std::string path = folder_ / "shot.jpg";
  WriteFile(path, kOldPicture);
  EXPECT_EQ(Capture({path}).exit_status, 0);
  EXPECT_EQ(Decode(ReadFile(path)).width, 64);
}

TEST_F(ProgramCaptureTest, AddDatePutsTheLocalTimeIntoTheName) {
  if (kUnderAddressSanitizer)
    GTEST_SKIP() << "faketime's LD_PRELOAD cannot come before AddressSanitizer";
  StartScreen(64, 48, 24);
  ProgramOptions options;
  options.wrapper = {"faketime", "2024-03-05 09:07:41"};
  options.environment["TZ"] = "UTC";
  const ProgramRun run = Capture({folder_ / "desk.jpg", "-adddate"}, options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "desk - 2024-03-05, 09.07.jpg"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "desk.jpg"));
}

// A whole capture under valgrind's memcheck: no error and no definite leak.
TEST_F(ProgramCaptureTest, CleanUnderMemcheck) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "memcheck and AddressSanitizer exclude each other";
  StartScreen(320, 240, 24);
  ProgramOptions options;
  options.wrapper = {"valgrind",
                     "--quiet",
                     "--error-exitcode=99",
                     "--leak-check=full",
                     "--suppressions=" TREVASK_VALGRIND_SUPPRESSIONS,
                     "--errors-for-leak-kinds=definite",
                     "--show-leak-kinds=definite"};
  options.timeout = std::chrono::seconds(120);
  const std::string path = folder_ / "shot.jpg";
  const ProgramRun run = Capture({path, "-quality", "90"}, options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(ReadFile(path), ReferenceEncode(320, 240, AsShownRgb(pattern_, 8, 8, 8), 90));
}

// A save that fails: the error lines, status 1, and the disk as it was.
TEST_F(ProgramCaptureTest, FailedSavesChangeNothing) {
  StartScreen(64, 48, 24);
  std::filesystem::create_directory(folder_ / "a folder");
  struct Case {
    std::string path;
    std::string check;  // what must still hold
  };
  const Case cases[] = {
      {folder_ / "missing/shot.jpg", "absent"},
      {folder_ / "a folder", "folder"},
      {"/dev/full", "device"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Capture({c.path, "-quality", "80"});
    EXPECT_EQ(run.exit_status, 1) << c.path;
    EXPECT_EQ(run.output, "Error saving file " + c.path + "\r\n\r\n");
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "a folder"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST_F(ProgramCaptureTest, ReadOnlyFileIsKept) {
  StartScreen(64, 48, 24);
  const std::string path = folder_ / "shot.jpg";
  WriteFile(path, kOldPicture);
  ::chmod(path.c_str(), 0444);
  ProgramOptions options;
  if (::geteuid() == 0) {
    // Root ignores the read-only bit: run as an ordinary user, who can take
    // a picture where it may write.
    ::chmod(folder_.Path().c_str(), 0755);
    options.user_id = 65534;
    std::filesystem::create_directory(folder_ / "open");
    ::chmod((folder_ / "open").c_str(), 0777);
    ASSERT_EQ(Capture({folder_ / "open/shot.jpg"}, options).exit_status, 0);
  }
  const ProgramRun run = Capture({path}, options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "Error saving file " + path + "\r\n\r\n");
  EXPECT_EQ(ReadFile(path), kOldPicture);
}

// Two monitors on one 160x90 screen, the second one primary and lower, so
// that part of the screen is on no monitor:
//   LEFT  100x90+0+0 (on the server's output)
//   RIGHT  60x50+100+40
class TwoMonitorsTest : public ProgramCaptureTest {
 protected:
  static constexpr int kWidth = 160;
  static constexpr int kHeight = 90;

  void SetUp() override {
    StartScreen(kWidth, kHeight, 24);
    SetMonitors(server_->Display(),
                {{"LEFT", 0, 0, 100, 90, false}, {"RIGHT", 100, 40, 60, 50, true}});
  }

  // A run with `switches` fails the capture: the error lines, exit status 1,
  // `errors` on standard error, and the old picture kept.
  void ExpectRefused(const std::vector<std::string>& switches,
                     const ::testing::Matcher<const std::string&>& errors) {
    const std::string path = folder_ / "shot.jpg";
    WriteFile(path, kOldPicture);
    std::vector<std::string> arguments = {path};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    ProgramOptions options;
    options.capture_errors = true;
    const ProgramRun run = Capture(arguments, options);
    const std::string what = ::testing::PrintToString(switches);
    EXPECT_EQ(run.exit_status, 1) << what;
    EXPECT_EQ(run.output, "Error saving file " + path + "\r\n\r\n") << what;
    EXPECT_THAT(run.errors, errors) << what;
    EXPECT_EQ(ReadFile(path), kOldPicture) << what;
  }

  // What the screen shows in the given rectangle, as red, green, blue bytes.
  std::vector<std::uint8_t> Shown(int x, int y, int width, int height) const {
    const std::vector<std::uint8_t> all = AsShownRgb(pattern_, 8, 8, 8);
    std::vector<std::uint8_t> part;
    for (int row = y; row < y + height; ++row) {
      const auto start = all.begin() + (row * kWidth + x) * 3;
      part.insert(part.end(), start, start + width * 3);
    }
    return part;
  }
};

TEST_F(TwoMonitorsTest, EachChoiceGivesItsMonitorExactly) {
  // The whole screen, black above RIGHT, where no monitor is.
  std::vector<std::uint8_t> all = Shown(0, 0, kWidth, kHeight);
  for (int row = 0; row < 40; ++row) {
    std::fill_n(all.begin() + (row * kWidth + 100) * 3, 60 * 3, std::uint8_t{0});
  }
  struct Case {
    std::vector<std::string> switches;
    int width;
    int height;
    std::vector<std::uint8_t> expected;
  };
  const std::vector<std::uint8_t> left = Shown(0, 0, 100, 90);
  const std::vector<std::uint8_t> right = Shown(100, 40, 60, 50);
  // A rectangle across both monitors and the corner above RIGHT.
  std::vector<std::uint8_t> across;
  for (int row = 30; row < 60; ++row) {
    const auto start = all.begin() + (row * kWidth + 50) * 3;
    across.insert(across.end(), start, start + 100 * 3);
  }
  const Case cases[] = {
      {{}, 60, 50, right},
      {{"-monitor", "1"}, 100, 90, left},
      {{"-monitor", "2"}, 60, 50, right},
      {{"-monitor", "LEFT"}, 100, 90, left},
      {{"-all"}, kWidth, kHeight, all},
      {{"-all", "-monitor", "0001"}, 100, 90, left},
      {{"-monitor", "RIGHT", "-all"}, kWidth, kHeight, all},
      {{"-region", "100x30+50+30"}, 100, 30, across},
      {{"-region", "160x90+0+0"}, kWidth, kHeight, all},
      {{"-region", "60x50+100+40"}, 60, 50, right},
      {{"-all", "-region", "100x90+0+0"}, 100, 90, left},
  };
  for (const Case& c : cases) {
    const std::string path = folder_ / "shot.jpg";
    std::vector<std::string> arguments = {path, "-quality", "90"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    const ProgramRun run = Capture(arguments);
    const std::string what = ::testing::PrintToString(c.switches);
    EXPECT_EQ(run.exit_status, 0) << what;
    EXPECT_EQ(run.output, "") << what;
    EXPECT_EQ(ReadFile(path), ReferenceEncode(c.width, c.height, c.expected, 90)) << what;
  }
}

TEST_F(TwoMonitorsTest, AMonitorThatIsNotThereFailsAndKeepsTheOldFile) {
  for (const char* which : {"3", "0", "left", "HDMI-1"}) {
    ExpectRefused({"-monitor", which},
                  ::testing::HasSubstr("the monitors are 1 LEFT, 2 RIGHT\r\n"));
  }
}

TEST_F(TwoMonitorsTest, ARegionNotWhollyInsideIsRefusedAndTheOldFileKept) {
  // Outside the desktop: the capture fails and says how large the desktop is.
  for (const char* region : {"10x10+151+0", "160x91+0+0", "1x1+160+0", "1x1+0+2147483646"}) {
    ExpectRefused({"-region", region},
                  std::string("trevask: cannot capture the screen: The region ") + region +
                      " is not wholly inside the desktop, which is 160x90\r\n");
  }
  // Not a geometry: the usage screen, and why.
  const std::string path = folder_ / "shot.jpg";
  for (const char* region : {"0x10+0+0", "10x10-1+0", "10x10"}) {
    WriteFile(path, kOldPicture);
    ProgramOptions options;
    options.capture_errors = true;
    const ProgramRun run = Capture({path, "-region", region}, options);
    EXPECT_EQ(run.exit_status, 1) << region;
    EXPECT_EQ(run.output, kUsageScreen) << region;
    EXPECT_EQ(run.errors, std::string("trevask: \"") + region +
                              "\" is not a region: -region takes WIDTHxHEIGHT+X+Y, such as "
                              "640x480+0+0\r\n")
        << region;
    EXPECT_EQ(ReadFile(path), kOldPicture) << region;
  }
}

TEST_F(TwoMonitorsTest, ListsTheMonitorsInNumberOrder) {
  const ProgramRun run = Capture({"-monitors"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output,
            "1 LEFT 100x90+0+0 100x90\r\n"
            "2 RIGHT 60x50+100+40 60x50 primary\r\n");
}

// Without RandR's monitors: Xinerama's screens, else the whole screen.
TEST(ServerMonitorsTest, ListsWhatTheServerOffers) {
  struct Case {
    std::vector<std::string> server;
    std::string listed;
  };
  const Case cases[] = {
      {{"-screen", "1", "60x50x24", "+xinerama", "-extension", "RANDR"},
       "1 XINERAMA-0 100x90+0+0 100x90 primary\r\n2 XINERAMA-1 60x50+0+0 60x50\r\n"},
      {{"-extension", "RANDR"}, "1 screen 100x90+0+0 100x90 primary\r\n"},
      {{}, "1 screen 100x90+0+0 100x90 primary\r\n"},
  };
  for (const Case& c : cases) {
    const Xvfb server("100x90x24", c.server);
    ProgramOptions options;
    options.arguments = {"-monitors"};
    options.environment["DISPLAY"] = server.Display();
    const ProgramRun run = RunProgram(ProgramPath(), options);
    EXPECT_EQ(run.exit_status, 0) << ::testing::PrintToString(c.server);
    EXPECT_EQ(run.output, c.listed) << ::testing::PrintToString(c.server);
  }
}

// Two screens joined by Xinerama on a nested server: its root is 1440x600,
// Xinerama lists both heads, while RandR lists the first alone. The heads,
// which cover more of the root, are the monitors; neither is the primary's
// picture, which is the whole root, as RandR marks no primary.
TEST(ServerMonitorsTest, XineramaHeadsWhereRandrSeesOnlyTheFirst) {
  const Xvfb host("1600x700x24");
  const Xephyr server(host.Display(), {"-screen", "800x600", "-screen", "640x480", "+xinerama"});
  constexpr int kWidth = 1440;
  constexpr int kHeight = 600;
  const TestPicture pattern = MakeTestPattern(kWidth, kHeight);
  ShowOnRoot(server.Display(), pattern);
  // The pattern as shown, black below the second head, where no monitor is.
  std::vector<std::uint8_t> all = AsShownRgb(pattern, 8, 8, 8);
  for (int row = 480; row < kHeight; ++row) {
    std::fill_n(all.begin() + (row * kWidth + 800) * 3, 640 * 3, std::uint8_t{0});
  }
  const auto part = [&all](int x, int y, int width, int height) {
    std::vector<std::uint8_t> rows;
    for (int row = y; row < y + height; ++row) {
      const auto start = all.begin() + (row * kWidth + x) * 3;
      rows.insert(rows.end(), start, start + width * 3);
    }
    return rows;
  };
  TempFolder folder;
  const auto run = [&server](std::vector<std::string> arguments) {
    ProgramOptions options;
    options.arguments = std::move(arguments);
    options.environment["DISPLAY"] = server.Display();
    options.capture_errors = true;
    return RunProgram(ProgramPath(), options);
  };

  const ProgramRun listed = run({"-monitors"});
  EXPECT_EQ(listed.exit_status, 0) << listed.errors;
  EXPECT_EQ(listed.output,
            "1 XINERAMA-0 800x600+0+0 800x600\r\n"
            "2 XINERAMA-1 640x480+800+0 640x480\r\n");

  struct Case {
    std::vector<std::string> switches;
    int width;
    int height;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {{"-all"}, kWidth, kHeight, all},
      {{"-monitor", "2"}, 640, 480, part(800, 0, 640, 480)},
      {{"-region", "200x150+700+400"}, 200, 150, part(700, 400, 200, 150)},
  };
  for (const Case& c : cases) {
    const std::string path = folder / "shot.jpg";
    std::vector<std::string> arguments = {path, "-quality", "90"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    const ProgramRun shot = run(arguments);
    const std::string what = ::testing::PrintToString(c.switches);
    EXPECT_EQ(shot.exit_status, 0) << what << shot.errors;
    EXPECT_EQ(ReadFile(path), ReferenceEncode(c.width, c.height, c.expected, 90)) << what;
  }
}

TEST(ServerMonitorsTest, NoDisplayToListFails) {
  ProgramOptions options;
  options.arguments = {"-monitors"};
  options.environment["DISPLAY"] = ":9999";
  options.capture_errors = true;
  const ProgramRun run = RunProgram(ProgramPath(), options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_THAT(run.errors, ::testing::StartsWith(
                              "trevask: cannot list the monitors: Cannot open the X display"));
}

}  // namespace
}  // namespace trevask::testing
