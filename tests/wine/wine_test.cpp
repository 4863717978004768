// The real Trevask.exe under Wine, on an Xvfb screen: console bytes, exit
// statuses, the splitting of raw command lines, the picture, the resources.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/run_program.h"
#include "support/full_file_system.h"
#include "support/jpeg_files.h"
#include "support/test_pattern.h"
#include "support/usage_screen.h"
#include "x11/screen_pattern.h"
#include "x11/xvfb.h"

namespace trevask::testing {
namespace {

using ::testing::HasSubstr;

const std::string kBuild = TREVASK_WINDOWS_BUILD;
const std::string kTrevask = kBuild + "/Trevask.exe";
// The same program of the Windows subsystem: no console of its own.
const std::string kTrevaskw = kBuild + "/Trevaskw.exe";
const std::string kHelpers = kBuild + "/tests/win32/";
const std::string kPrefix = TREVASK_WINE_PREFIX;

// A Unix path as Wine's Z: drive shows it.
std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

// Whether `path` is there, looked for every tenth of a second for a minute:
// the helpers make a file once what a test waits for has happened.
bool AppearsInAMinute(const std::string& path) {
  for (int look = 0; look < 600 && !std::filesystem::exists(path); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::filesystem::exists(path);
}

// The file's bytes, or none where there is no file.
std::vector<std::uint8_t> BytesIfThere(const std::string& path) {
  return std::filesystem::exists(path) ? ReadFile(path) : std::vector<std::uint8_t>();
}

class WineTest : public ::testing::Test {
 protected:
  // Big enough that the encoder spreads over the processors, as it does
  // for a real screen.
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 400;

  void SetUp() override {
    server_ =
        std::make_unique<Xvfb>(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
  }

  void TearDown() override {
    for (const auto& [key, value] : values_set_) {
      RunProgram("wine", Options({"reg", "delete", key, "/v", value, "/f"}));
    }
    if (!values_set_.empty()) EndWineSession();
    // Ends this prefix's Wine processes, so the next test starts afresh on
    // its own display.
    RunProgram("wineserver", Options({"-k"}));
    server_.reset();
  }

  // Sets `value` under `key` in the prefix's registry for this test alone.
  // Wine reads such settings when a session starts, so the session is ended
  // here and again when TearDown takes the value out of the prefix, which
  // the other tests share. Returns whether reg could set it.
  bool SetForThisTest(const std::string& key, const std::string& value, const std::string& type,
                      const std::string& data) {
    values_set_.emplace_back(key, value);
    const ProgramRun run =
        RunProgram("wine", Options({"reg", "add", key, "/v", value, "/t", type, "/d", data, "/f"}));
    EndWineSession();
    return run.exit_status == 0;
  }

  // Has Wine's X11 driver find the monitors through Xinerama, which shows
  // the RandR monitors a test sets, where XRandR shows only Xvfb's one
  // output.
  bool UseXineramaMonitors() { return SetForThisTest(kX11Driver, "UseXRandR", "REG_SZ", "N"); }

  // Ends the session and waits until the server has written the registry.
  void EndWineSession() const {
    RunProgram("wineserver", Options({"-k"}));
    RunProgram("wineserver", Options({"-w"}));
  }

  ProgramOptions Options(std::vector<std::string> arguments) const {
    ProgramOptions options;
    options.arguments = std::move(arguments);
    options.environment["WINEPREFIX"] = kPrefix;
    options.environment["WINEDEBUG"] = "-all";
    // No .NET or HTML engine: nothing to offer to install in a new prefix.
    options.environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    options.environment["DISPLAY"] = server_ ? server_->Display() : "";
    options.timeout = std::chrono::seconds(120);
    options.capture_errors = true;
    return options;
  }

  // Runs a Windows program under Wine.
  ProgramRun Wine(const std::string& program, std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), program);
    return RunProgram("wine", Options(std::move(arguments)));
  }

  // Runs `program` with exactly `command_line` as its raw command line,
  // its standard output and error the files this run reads back.
  ProgramRun Launch(const std::string& command_line, const std::string& program = kTrevask) const {
    return Wine(kHelpers + "launch.exe", {CommandLineFile(command_line), WindowsPath(program)});
  }

  // A file holding `command_line`, as the helpers take it; its Windows path.
  std::string CommandLineFile(const std::string& command_line) const {
    WriteFile(folder_ / "command-line",
              std::vector<std::uint8_t>(command_line.begin(), command_line.end()));
    return WindowsPath(folder_ / "command-line");
  }

  // Starts the helper `program` with `arguments`, and returns once it has
  // made its READY file (the folder's "ready"), as it does once it has the
  // picture open, or has read it, or has made its new file.
  std::unique_ptr<BackgroundProgram> StartHelper(const std::string& program,
                                                 std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), kHelpers + program);
    auto reader = std::make_unique<BackgroundProgram>("wine", Options(std::move(arguments)));
    EXPECT_TRUE(AppearsInAMinute(folder_ / "ready")) << program << " never got ready";
    return reader;
  }

  // Has the helper end, by the file it looks for, and waits for it.
  int StopHelper(BackgroundProgram& reader) const {
    WriteFile(folder_ / "stop", {});
    const int status = reader.Wait(std::chrono::seconds(30));
    std::filesystem::remove(folder_ / "stop");
    std::filesystem::remove(folder_ / "ready");
    return status;
  }

  // The folder's files other than `kept`.
  std::vector<std::string> OtherFiles(const std::vector<std::string>& kept) const {
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      const std::string name = entry.path().filename();
      if (std::find(kept.begin(), kept.end(), name) == kept.end()) others.push_back(name);
    }
    return others;
  }

  static constexpr const char* kX11Driver = "HKCU\\Software\\Wine\\X11 Driver";

  std::unique_ptr<Xvfb> server_;
  TempFolder folder_;
  std::vector<std::pair<std::string, std::string>> values_set_;  // registry key, value
};

TEST_F(WineTest, UsageScreenAndExitStatuses) {
  ProgramRun run = Wine(kTrevask, {});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, kUsageScreen);
  run = Wine(kTrevask, {"shot.jpg", "-quality", "101"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, kUsageScreen);
}

// Each with the system's own words for the cause on standard error.
TEST_F(WineTest, FailedSavesGiveTheErrorLines) {
  std::filesystem::create_directory(folder_ / "a folder");
  struct Case {
    std::string path;
    const char* cause;
  };
  const Case cases[] = {
      {WindowsPath(folder_ / "missing\\shot.jpg"), "Path not found"},
      {WindowsPath(folder_ / "a folder"), "Access denied"},
      {"Z:\\dev\\full", "Disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ProgramRun run = Wine(kTrevask, {c.path, "-quality", "80"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, "Error saving file " + c.path + "\r\n\r\n");
    EXPECT_THAT(run.errors, ::testing::StartsWith("trevask: cannot save the picture: "));
    EXPECT_THAT(run.errors, HasSubstr(c.cause));
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "a folder"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
}

TEST_F(WineTest, FullDiskKeepsTheOldPicture) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // Detail on the screen, so that the picture needs more room than the old one.
  ShowOnRoot(server_->Display(), MakeTestPattern(kWidth, kHeight));
  const std::string mount_point = folder_ / "small";
  const std::vector<std::uint8_t> old_picture = {0xFF, 0xD8, 'o', 'l', 'd', 0xFF, 0xD9};
  std::vector<std::uint8_t> after;
  ProgramRun run;
  const std::string existing = WindowsPath(mount_point + "/existing.jpg");
  {
    const FullFileSystem full(mount_point, [&](const std::string& root) {
      WriteFile(root + "/existing.jpg", old_picture);
    });
    run = Wine(kTrevask, {existing, "-quality", "100"});
    after = ReadFile(mount_point + "/existing.jpg");
    RunProgram("wineserver", Options({"-k"}));
  }
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.output, "Error saving file " + existing + "\r\n\r\n");
  EXPECT_EQ(after, old_picture);
}

const std::vector<std::uint8_t> kOldPicture = {0xFF, 0xD8, 'o', 'l', 'd', 0xFF, 0xD9};

bool IsWholeJpeg(const std::vector<std::uint8_t>& bytes) {
  try {
    Decode(bytes);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// A reader that opens the picture over and over, sharing reading, writing
// and deleting as most readers do, while the picture is replaced 25 times:
// every run succeeds, and the reader is never refused, never finds the
// file missing and never reads anything but a whole picture, old or new.
TEST_F(WineTest, AReaderNeverSeesThePictureMissingOrCut) {
  const std::string picture = folder_ / "shot.jpg";
  WriteFile(picture, kOldPicture);
  const std::unique_ptr<BackgroundProgram> reader = StartHelper(
      "file_reader.exe", {"loop", WindowsPath(picture), WindowsPath(folder_ / "ready"),
                          WindowsPath(folder_ / "stop"), WindowsPath(folder_ / "report")});
  for (int run = 0; run < 25; ++run) {
    const ProgramRun trevask = Wine(kTrevask, {WindowsPath(picture), "-quality", "80"});
    EXPECT_EQ(trevask.exit_status, 0) << trevask.errors;
    EXPECT_EQ(trevask.output, "");
  }
  EXPECT_EQ(StopHelper(*reader), 0);
  const std::vector<std::uint8_t> report = ReadFile(folder_ / "report");
  const std::string said(report.begin(), report.end());
  EXPECT_THAT(
      said, ::testing::MatchesRegex("reads [1-9][0-9]* refused 0 missing 0 cut 0 versions [12]\n"));
  EXPECT_TRUE(IsWholeJpeg(ReadFile(picture)));
  EXPECT_THAT(OtherFiles({"shot.jpg", "report"}), ::testing::IsEmpty());
}

// Runs killed at moments spread over the save: as they start, once the new
// file is in the folder, once it holds the picture, once it has the path,
// each killed as soon as the state is seen. Each leaves a whole picture,
// old or new.
// The new file goes with its run; only one killed in the instant between
// its last two steps leaves it, hidden, and the next run deletes it.
TEST_F(WineTest, AKilledRunLeavesAWholePictureAndNothingElse) {
  const std::string picture = folder_ / "shot.jpg";
  auto new_file = [&](bool filled) {
    for (const std::string& name : OtherFiles({"shot.jpg"})) {
      if (!filled) return true;
      // The run may rename it onto the picture between the listing and
      // this look: then it is no longer the new file.
      std::error_code gone;
      const std::uintmax_t size = std::filesystem::file_size(folder_ / name, gone);
      if (!gone && size > 0) return true;
    }
    return false;
  };
  const std::function<bool()> moments[] = {
      [] { return true; },
      [&] { return new_file(false); },
      [&] { return new_file(true); },
      [&] { return ReadFile(picture) != kOldPicture; },
  };
  int left = 0;
  for (int run = 0; run < 30; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    WriteFile(picture, kOldPicture);
    {
      BackgroundProgram trevask("wine",
                                Options({kTrevask, WindowsPath(picture), "-quality", "80"}));
      const std::function<bool()>& moment = moments[run % 4];
      for (int look = 0; look < 20000 && trevask.Running() && !moment(); ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }  // killed here, unless it has ended
    const std::vector<std::uint8_t> after = ReadFile(picture);
    EXPECT_TRUE(after == kOldPicture || IsWholeJpeg(after));
    // The system deletes the run's new file once it sees the run gone.
    for (int look = 0; look < 300 && !OtherFiles({"shot.jpg"}).empty(); ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const std::string& name : OtherFiles({"shot.jpg"})) {
      EXPECT_THAT(name, ::testing::MatchesRegex("\\.shot\\.jpg\\.trevask-[A-Za-z0-9_-]{6}"));
      ++left;
    }
  }
  const ProgramRun next = Wine(kTrevask, {WindowsPath(picture), "-quality", "80"});
  EXPECT_EQ(next.exit_status, 0);
  EXPECT_TRUE(IsWholeJpeg(ReadFile(picture)));
  EXPECT_THAT(OtherFiles({"shot.jpg"}), ::testing::IsEmpty()) << left << " left by killed runs";
}

// A run killed while it writes the new picture leaves nothing of it: the
// file is marked to go with its last handle from the moment it is made.
TEST_F(WineTest, AKilledRunsNewFileGoesWithIt) {
  const std::string picture = folder_ / "shot.jpg";
  WriteFile(picture, kOldPicture);
  {
    const std::unique_ptr<BackgroundProgram> run =
        StartHelper("unfinished_replacement.exe",
                    {"\\\\?\\" + WindowsPath(picture), WindowsPath(folder_ / "ready"),
                     WindowsPath(folder_ / "stop")});
    std::filesystem::remove(folder_ / "ready");
    ASSERT_EQ(OtherFiles({"shot.jpg"}).size(), 1U) << "no new file made";
  }  // killed here
  for (int look = 0; look < 1000 && !OtherFiles({"shot.jpg"}).empty(); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(OtherFiles({"shot.jpg"}), ::testing::IsEmpty());
  EXPECT_EQ(ReadFile(picture), kOldPicture);
}

// A picture another program holds: the run fails with the error lines and
// the system's words for a file in use, and leaves the old picture and no
// other file. Held without sharing, or sharing no writing, it is refused
// at once; held past the wait by a reader that shares no deleting, the new
// picture cannot take its place.
TEST_F(WineTest, APictureHeldByAnotherProgramIsKept) {
  const std::string picture = folder_ / "shot.jpg";
  const std::string path = WindowsPath(picture);
  for (const char* sharing : {"-", "r", "rw"}) {
    SCOPED_TRACE(sharing);
    WriteFile(picture, kOldPicture);
    const std::unique_ptr<BackgroundProgram> holder = StartHelper(
        "file_reader.exe",
        {"hold", sharing, path, WindowsPath(folder_ / "ready"), WindowsPath(folder_ / "stop")});
    const ProgramRun run = Wine(kTrevask, {path, "-quality", "80"});
    EXPECT_EQ(StopHelper(*holder), 0);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, "Error saving file " + path + "\r\n\r\n");
    EXPECT_THAT(run.errors, HasSubstr("Sharing violation"));
    EXPECT_EQ(ReadFile(picture), kOldPicture);
    EXPECT_THAT(OtherFiles({"shot.jpg"}), ::testing::IsEmpty());
  }
}

// Where a new file cannot stand for the old one, the picture is written
// where the path leads: a device, a file with two names (both show the new
// picture), a link (its target is replaced, the link stays). A plain file
// is replaced by a new one.
TEST_F(WineTest, WritesThroughLinksAndDevices) {
  EXPECT_EQ(Wine(kTrevask, {"NUL", "-quality", "80"}).exit_status, 0);

  const std::string named = folder_ / "named.jpg";
  const std::string other_name = folder_ / "other name.jpg";
  WriteFile(named, kOldPicture);
  std::filesystem::create_hard_link(named, other_name);
  EXPECT_EQ(Wine(kTrevask, {WindowsPath(named), "-quality", "80"}).exit_status, 0);
  EXPECT_TRUE(IsWholeJpeg(ReadFile(other_name)));
  EXPECT_EQ(std::filesystem::hard_link_count(named), 2U);

  const std::string real = folder_ / "real.jpg";
  const std::string link = folder_ / "link.jpg";
  WriteFile(real, kOldPicture);
  std::filesystem::create_symlink(real, link);
  EXPECT_EQ(Wine(kTrevask, {WindowsPath(link), "-quality", "80"}).exit_status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(IsWholeJpeg(ReadFile(real)));

  const std::string plain = folder_ / "plain.jpg";
  WriteFile(plain, kOldPicture);
  struct stat old_status {};
  ::stat(plain.c_str(), &old_status);
  EXPECT_EQ(Wine(kTrevask, {WindowsPath(plain), "-quality", "80"}).exit_status, 0);
  struct stat new_status {};
  ::stat(plain.c_str(), &new_status);
  EXPECT_NE(new_status.st_ino, old_status.st_ino);
  EXPECT_TRUE(IsWholeJpeg(ReadFile(plain)));
  EXPECT_THAT(OtherFiles({"named.jpg", "other name.jpg", "real.jpg", "link.jpg", "plain.jpg"}),
              ::testing::IsEmpty());
}

TEST_F(WineTest, ClosedStandardOutputEndsWithFailure) {
  ProgramOptions options = Options({kTrevask});
  options.standard_output = StandardOutput::kClosed;
  const ProgramRun run = RunProgram("wine", options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 1);
}

TEST_F(WineTest, CapturesThePatternWindowAsTheReferenceEncoderWould) {
  const std::string ready = folder_ / "ready";
  const std::string stop = folder_ / "stop";
  ProgramOptions options =
      Options({kHelpers + "pattern_window.exe", WindowsPath(ready), WindowsPath(stop)});
  BackgroundProgram window("wine", options);
  ASSERT_TRUE(AppearsInAMinute(ready)) << "the pattern never reached the screen";

  const std::string shot = folder_ / "shot.jpg";
  const ProgramRun run = Wine(kTrevask, {WindowsPath(shot), "-quality", "90"});
  WriteFile(stop, {});
  EXPECT_EQ(window.Wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output, "");
  const TestPicture pattern = MakeTestPattern(kWidth, kHeight);
  EXPECT_EQ(ReadFile(shot), ReferenceEncode(kWidth, kHeight, AsShownRgb(pattern, 8, 8, 8), 90));
}

// "-": the picture on standard output, a pipe, byte for byte what a file
// gets (no byte translated), and nothing else there.
TEST_F(WineTest, TheNameDashIsStandardOutput) {
  ShowOnRoot(server_->Display(), MakeTestPattern(kWidth, kHeight));
  const std::string shot = folder_ / "shot.jpg";
  ASSERT_EQ(Wine(kTrevask, {WindowsPath(shot), "-quality", "90"}).exit_status, 0);
  ProgramOptions piped = Options({kTrevask, "-", "-quality", "90"});
  piped.wrapper = {"bash", "-c", "set -o pipefail; \"$@\" | cat", "bash"};
  piped.capture_errors = true;
  const ProgramRun run = RunProgram("wine", piped);
  EXPECT_EQ(run.exit_status, 0) << run.errors;
  EXPECT_EQ(std::vector<std::uint8_t>(run.output.begin(), run.output.end()), ReadFile(shot));
}

// The part of the X screen's `shown` picture (`width` pixels a row) that
// `area` covers, black wherever none of `monitors` is.
std::vector<std::uint8_t> MonitorsPart(const std::vector<std::uint8_t>& shown, int width,
                                       const TestMonitor& area,
                                       const std::vector<TestMonitor>& monitors) {
  std::vector<std::uint8_t> part;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      bool covered = false;
      for (const TestMonitor& monitor : monitors) {
        covered = covered || (x >= monitor.x && x < monitor.x + monitor.width && y >= monitor.y &&
                              y < monitor.y + monitor.height);
      }
      const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)) *
                             3;
      for (std::size_t channel = 0; channel < 3; ++channel) {
        part.push_back(covered ? shown[at + channel] : 0);
      }
    }
  }
  return part;
}

// Two monitors of unlike sizes on one X screen, the primary right of the
// other and lower. Wine numbers the primary \\.\DISPLAY1 and puts its
// top-left corner at (0, 0), so the other one lies at (-1000, -400): the
// program still numbers them by position and puts the picture of all of
// them together from the system's own origin.
TEST_F(WineTest, ChoosesTheMonitor) {
  constexpr int kScreenWidth = 1600;
  constexpr int kScreenHeight = 900;
  const TestMonitor left{"LEFT", 0, 0, 1000, 900, false};
  const TestMonitor right{"RIGHT", 1000, 400, 600, 500, true};
  const TestMonitor whole{"", 0, 0, kScreenWidth, kScreenHeight, false};
  server_ = std::make_unique<Xvfb>(std::to_string(kScreenWidth) + "x" +
                                   std::to_string(kScreenHeight) + "x24");
  SetMonitors(server_->Display(), {left, right});
  const TestPicture pattern = MakeTestPattern(kScreenWidth, kScreenHeight);
  ShowOnRoot(server_->Display(), pattern);
  const std::vector<std::uint8_t> shown = AsShownRgb(pattern, 8, 8, 8);
  ASSERT_TRUE(UseXineramaMonitors());

  struct Case {
    std::vector<std::string> choice;
    TestMonitor area;  // what the picture shows of the X screen
  };
  const Case cases[] = {
      {{}, right},
      {{"-monitor", "1"}, left},
      {{"-monitor", "2"}, right},
      {{"-monitor", "DISPLAY2"}, left},
      {{"-monitor", "\\\\.\\DISPLAY1"}, right},
      {{"-all"}, whole},
      // Across both, and the corner above RIGHT where no monitor is.
      {{"-region", "400x200+900+300"}, {"", 900, 300, 400, 200, false}},
      {{"-all", "-region", "600x500+1000+400"}, right},
  };
  const std::string shot = folder_ / "shot.jpg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice.empty() ? "no switch" : c.choice.back());
    std::vector<std::string> arguments = {WindowsPath(shot), "-quality", "90"};
    arguments.insert(arguments.end(), c.choice.begin(), c.choice.end());
    const ProgramRun run = Wine(kTrevask, arguments);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(ReadFile(shot),
              ReferenceEncode(c.area.width, c.area.height,
                              MonitorsPart(shown, kScreenWidth, c.area, {left, right}), 90));
    std::filesystem::remove(shot);
  }

  // A choice that cannot be had: the error lines, the cause, and no file.
  const auto refused = [&](const std::string& which, const std::string& value,
                           const std::string& cause) {
    SCOPED_TRACE(which + " " + value);
    const ProgramRun run = Wine(kTrevask, {WindowsPath(shot), which, value});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, "Error saving file " + WindowsPath(shot) + "\r\n\r\n");
    EXPECT_THAT(run.errors, HasSubstr("trevask: cannot capture the screen: " + cause + "\r\n"));
    EXPECT_FALSE(std::filesystem::exists(shot));
  };
  refused("-monitor", "9",
          "There is no monitor 9: the monitors are 1 \\\\.\\DISPLAY2, 2 \\\\.\\DISPLAY1");
  refused("-region", "10x10+1595+0",
          "The region 10x10+1595+0 is not wholly inside the desktop, which is 1600x900");

  const ProgramRun listing = Wine(kTrevask, {"-monitors"});
  EXPECT_EQ(listing.exit_status, 0) << listing.errors;
  EXPECT_EQ(listing.output,
            "1 \\\\.\\DISPLAY2 1000x900+0+0 1000x900\r\n"
            "2 \\\\.\\DISPLAY1 600x500+1000+400 600x500 primary\r\n");

  // Where no desktop can be seen, no monitors can be either.
  const ProgramRun hidden =
      Wine(kHelpers + "station_launch.exe", {"hidden", WindowsPath(kTrevask), "-monitors"});
  EXPECT_EQ(hidden.exit_status, 1);
  EXPECT_EQ(hidden.output, "");
  EXPECT_THAT(hidden.errors, HasSubstr("trevask: cannot list the monitors: Cannot see the "
                                       "desktop: the window station is not interactive"));
}

// A window of another program's, at (30, 40), 120x80, in the foreground,
// painted with the test pattern, the pointer 20 pixels into it showing the
// arrow.
TEST_F(WineTest, TakesTheActiveWindowAndListsIt) {
  const std::string ready = folder_ / "ready";
  const std::string stop = folder_ / "stop";
  BackgroundProgram window(
      "wine", Options({kHelpers + "pattern_window.exe", WindowsPath(ready), WindowsPath(stop), "30",
                       "40", "120", "80", "Pattern here"}));
  ASSERT_TRUE(AppearsInAMinute(ready)) << "the window never reached the screen";

  const ProgramRun listing = Wine(kTrevask, {"-windows"});
  EXPECT_EQ(listing.exit_status, 0) << listing.errors;
  const std::string suffix = " 120x80+30+40 Pattern here\r\n";
  const std::size_t line = listing.output.find(suffix);
  ASSERT_NE(line, std::string::npos) << listing.output;
  const std::size_t start = listing.output.rfind('\n', line);
  const std::string id =
      listing.output.substr(start == std::string::npos ? 0 : start + 1, line - (start + 1));
  EXPECT_THAT(id, ::testing::MatchesRegex("0x[0-9a-f]+"));

  const std::vector<std::uint8_t> expected =
      ReferenceEncode(120, 80, AsShownRgb(MakeTestPattern(120, 80), 8, 8, 8), 90);
  const std::string shot = folder_ / "shot.jpg";
  for (const std::string& which : {std::string("active"), id}) {
    SCOPED_TRACE(which);
    const ProgramRun run = Wine(kTrevask, {WindowsPath(shot), "-quality", "90", "-window", which});
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(ReadFile(shot), expected);
  }

  // With the pointer: drawn over the window, or, where the system will not
  // hand over another program's cursor (Wine's handles are its own
  // process's), a failure that says so; never a picture without it.
  std::filesystem::remove(shot);
  const ProgramRun pointer =
      Wine(kTrevask, {WindowsPath(shot), "-quality", "90", "-window", "active", "-pointer"});
  if (pointer.exit_status == 0) {
    EXPECT_NE(ReadFile(shot), expected);
  } else {
    EXPECT_EQ(pointer.exit_status, 1);
    EXPECT_THAT(pointer.errors, HasSubstr("trevask: cannot capture the screen: Cannot read the "
                                          "pointer: GetIconInfo failed"));
    EXPECT_FALSE(std::filesystem::exists(shot));
  }

  const ProgramRun gone = Wine(kTrevask, {WindowsPath(shot), "-window", "0x7ffffff0"});
  EXPECT_EQ(gone.exit_status, 1);
  EXPECT_THAT(gone.errors,
              HasSubstr("trevask: cannot capture the screen: There is no window 0x7ffffff0\r\n"));

  // Minimised, it is refused and no longer listed.
  WriteFile(stop + ".minimise", {});
  ASSERT_TRUE(AppearsInAMinute(ready + ".minimised"));
  const ProgramRun minimised = Wine(kTrevask, {WindowsPath(shot), "-window", id});
  EXPECT_EQ(minimised.exit_status, 1);
  EXPECT_THAT(minimised.errors, HasSubstr("trevask: cannot capture the screen: The window " + id +
                                          " is minimised\r\n"));
  EXPECT_THAT(Wine(kTrevask, {"-windows"}).output, ::testing::Not(HasSubstr(id)));
  WriteFile(stop, {});
  EXPECT_EQ(window.Wait(std::chrono::seconds(30)), 0);
}

// Raw command lines, split by Trevask itself: the error line shows the path
// it took, and the usage screen shows when "-quality 0" was seen.
// Where no desktop can be seen (a window station that is not interactive,
// as a service or a task run whether the user is logged on or not gets),
// the run fails with the error lines and keeps the old picture; started the
// same way on the interactive desktop, it takes its picture.
TEST_F(WineTest, ARunThatCannotSeeTheDesktopFails) {
  ShowOnRoot(server_->Display(), MakeTestPattern(kWidth, kHeight));
  const std::vector<std::uint8_t> old_picture = {0xFF, 0xD8, 'o', 'l', 'd', 0xFF, 0xD9};
  const std::string shot = folder_ / "shot.jpg";
  for (const bool hidden : {true, false}) {
    SCOPED_TRACE(hidden ? "a window station that is not interactive" : "the interactive one");
    WriteFile(shot, old_picture);
    const ProgramRun run = Wine(kHelpers + "station_launch.exe",
                                {hidden ? "hidden" : "interactive", WindowsPath(kTrevask),
                                 WindowsPath(shot), "-quality", "90"});
    if (hidden) {
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.output, "Error saving file " + WindowsPath(shot) + "\r\n\r\n");
      EXPECT_THAT(run.errors, HasSubstr("trevask: cannot capture the screen: Cannot see the "
                                        "desktop: the window station is not interactive"));
      EXPECT_EQ(ReadFile(shot), old_picture);
    } else {
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(run.errors, "");
      const DecodedImage picture = Decode(ReadFile(shot));
      EXPECT_EQ(picture.width, kWidth);
      EXPECT_EQ(picture.height, kHeight);
    }
  }
}

// A copy that fails (here from a null screen context, as a GetDC that
// failed leaves it) fails the capture instead of leaving a white picture.
TEST_F(WineTest, AFailedCopyIsNoPicture) {
  const ProgramRun run = Wine(kHelpers + "null_dc_copy.exe", {});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("EScreenUnavailable: Cannot copy the screen"));
}

// On a console session a black screen is a picture like any other: an X
// root that is black all over is written, for each choice of whole monitors
// (the ones a Remote Desktop session that draws nothing would have refused),
// byte for byte as the reference encoder writes black.
TEST_F(WineTest, ABlackScreenIsAPictureOnTheConsole) {
  server_ = std::make_unique<Xvfb>(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
                                   std::vector<std::string>{"-br"});
  const std::vector<std::uint8_t> black(static_cast<std::size_t>(kWidth) * kHeight * 3, 0);
  const std::vector<std::uint8_t> expected = ReferenceEncode(kWidth, kHeight, black, 90);
  const std::string shot = folder_ / "shot.jpg";
  const std::vector<std::string> choices[] = {{}, {"-monitor", "1"}, {"-all"}};
  for (const std::vector<std::string>& choice : choices) {
    SCOPED_TRACE(choice.empty() ? "the primary" : choice.front());
    WriteFile(shot, kOldPicture);
    std::vector<std::string> arguments = {WindowsPath(shot), "-quality", "90"};
    arguments.insert(arguments.end(), choice.begin(), choice.end());
    const ProgramRun run = Wine(kTrevask, arguments);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(ReadFile(shot), expected);
  }
}

// Asked for the pointer, a run draws it, or fails saying why and keeps the
// old picture: never the picture without it. Here the pointer is over the
// bare X root, none of Wine's windows, where X draws a cursor that Wine
// knows nothing of (Wine 8 says one is showing and hands over none; on
// Windows that answer means no pointer shows).
TEST_F(WineTest, APointerOverNoWineWindowIsDrawnOrTheRunFails) {
  server_ = std::make_unique<Xvfb>(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
                                   std::vector<std::string>{"-br"});
  const std::vector<std::uint8_t> black(static_cast<std::size_t>(kWidth) * kHeight * 3, 0);
  const std::string shot = folder_ / "shot.jpg";
  WriteFile(shot, kOldPicture);
  const ProgramRun run = Wine(kTrevask, {WindowsPath(shot), "-quality", "90", "-pointer"});
  if (run.exit_status == 0) {
    EXPECT_NE(ReadFile(shot), ReferenceEncode(kWidth, kHeight, black, 90)) << "no pointer drawn";
  } else {
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, "Error saving file " + WindowsPath(shot) + "\r\n\r\n");
    EXPECT_THAT(run.errors,
                HasSubstr("trevask: cannot capture the screen: Cannot read the pointer: "));
    EXPECT_EQ(ReadFile(shot), kOldPicture);
  }
}

// A display scaled to 150% (Wine's LogPixels of 144), read by a thread that
// starts DPI unaware, as a compatibility setting or a launcher may start
// the program: it is told a scaled screen until Trevask's screen makes it
// per-monitor aware (v2 where the system has it; Wine 8 has only the first
// version), before the screen reads a size. Trevask.exe's own picture is
// the whole screen, byte for byte.
TEST_F(WineTest, AScaledDisplayIsReadInItsOwnPixels) {
  const TestPicture pattern = MakeTestPattern(kWidth, kHeight);
  ShowOnRoot(server_->Display(), pattern);
  ASSERT_TRUE(SetForThisTest("HKCU\\Control Panel\\Desktop", "LogPixels", "REG_DWORD", "144"));

  const ProgramRun run = Wine(kHelpers + "dpi_awareness.exe", {});
  ASSERT_EQ(run.exit_status, 0) << run.output;
  std::map<std::string, std::string> said;  // each line's "name: what"
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) said[line.substr(0, colon)] = line.substr(colon + 2);
  }
  const std::string whole = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  EXPECT_THAT(said["before"], ::testing::StartsWith("unaware "));
  EXPECT_NE(said["before"], "unaware " + whole) << "the display is not scaled for the test";
  EXPECT_EQ(said["monitor"], "\\\\.\\DISPLAY1 " + whole + "+0+0") << run.output;
  EXPECT_EQ(said["after"], (said["v2"] == "known" ? "per-monitor v2 " : "per-monitor ") + whole);

  const std::string shot = folder_ / "shot.jpg";
  const ProgramRun trevask = Wine(kTrevask, {WindowsPath(shot), "-quality", "90"});
  EXPECT_EQ(trevask.exit_status, 0) << trevask.errors;
  EXPECT_EQ(ReadFile(shot), ReferenceEncode(kWidth, kHeight, AsShownRgb(pattern, 8, 8, 8), 90));
}

TEST_F(WineTest, SplitsRawCommandLines) {
  const std::string nope = WindowsPath(folder_ / "nope");
  struct Case {
    std::string command_line;
    std::string output;
    int exit_status;
  };
  const std::string usage = kUsageScreen;
  const Case cases[] = {
      {"Trevask \"" + nope + "\\a b.jpg\" -quality 90",
       "Error saving file " + nope + "\\a b.jpg\r\n\r\n", 1},
      {"Trevask " + nope + "\\\"a b\"c.jpg", "Error saving file " + nope + "\\a bc.jpg\r\n\r\n", 1},
      {"Trevask \"\" " + nope + "\\x.jpg \"\"", "Error saving file " + nope + "\\x.jpg\r\n\r\n", 1},
      {"Trevask " + nope + "\\x.jpg \"", "Error saving file " + nope + "\\x.jpg\r\n\r\n", 1},
      // A backslash never escapes a quote: the path ends at it.
      {"Trevask \"" + nope + "\\dir\\\" -quality 0", usage, 1},
      {"Trevask\t" + nope + "\\x.jpg\t-quality\t0", usage, 1},
      {"  \"C:\\Program Files\\Trevask.exe\"  ", usage, 0},
      {"Trevask \"\"", usage, 0},
      {"Trevask " + nope + "\\x.jpg -quality $5A", "Error saving file " + nope + "\\x.jpg\r\n\r\n",
       1},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Launch(c.command_line);
    EXPECT_EQ(run.exit_status, c.exit_status) << c.command_line;
    EXPECT_EQ(run.output, c.output) << c.command_line;
  }
}

TEST_F(WineTest, DatedNameUsesBackslashRules) {
  const std::string dir = WindowsPath(folder_ / "nope.d");
  const ProgramRun run = Launch("Trevask " + dir + "\\desk -adddate");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.output, ::testing::MatchesRegex(
                              "Error saving file .*nope\\.d\\\\desk - [0-9]{4}-[0-9]{2}-[0-9]{2}, "
                              "[0-9]{2}\\.[0-9]{2}\r\n\r\n"));
}

// Trevask.exe is a console program, Trevaskw.exe one of the Windows
// subsystem; both ask for no console of their own in their manifest.
TEST_F(WineTest, CarriesItsVersionAndManifest) {
  struct Case {
    std::string program;
    std::string subsystem;  // 3: the console's, 2: Windows'
    std::string name;
  };
  const Case cases[] = {{kTrevask, "3", "Trevask"}, {kTrevaskw, "2", "Trevaskw"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = Wine(kHelpers + "version_info.exe", {WindowsPath(c.program)});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("subsystem: " + c.subsystem + "\n"));
    EXPECT_THAT(run.output, HasSubstr("file version: 1.0.0.1\n"));
    EXPECT_THAT(run.output, HasSubstr("product version: 1.0.0.0\n"));
    EXPECT_THAT(run.output, HasSubstr("FileDescription: Olbern Trevask\n"));
    EXPECT_THAT(run.output, HasSubstr("ProductName: Olbern Trevask\n"));
    EXPECT_THAT(run.output, HasSubstr("InternalName: " + c.name + "\n"));
    EXPECT_THAT(run.output, HasSubstr("OriginalFilename: " + c.name + ".exe\n"));

    const std::size_t start = run.output.find("manifest:\n");
    ASSERT_NE(start, std::string::npos);
    const std::string manifest = run.output.substr(start + 10);
    EXPECT_THAT(manifest, HasSubstr("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                                    "WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>"));
    EXPECT_THAT(manifest, HasSubstr(">true/pm</dpiAware>"));
    EXPECT_THAT(manifest,
                HasSubstr("<consoleAllocationPolicy xmlns=\"http://schemas.microsoft.com/SMI/2024/"
                          "WindowsSettings\">detached</consoleAllocationPolicy>"));
    // Wine starts a program whatever its manifest says: check it is well-formed.
    WriteFile(folder_ / "manifest.xml",
              std::vector<std::uint8_t>(manifest.begin(), manifest.end()));
    EXPECT_EQ(std::system(("xmllint --noout '" + (folder_ / "manifest.xml") + "'").c_str()), 0);
  }
}

// Given files for its standard output and error, as a prompt's redirection
// or a script gives them, Trevaskw.exe writes there what Trevask.exe
// writes, byte for byte, and ends with the same status.
TEST_F(WineTest, TheWindowsSubsystemTwinWritesWhatTheConsoleProgramWrites) {
  ShowOnRoot(server_->Display(), MakeTestPattern(kWidth, kHeight));
  const std::string shot = WindowsPath(folder_ / "shot.jpg");
  const std::string missing = WindowsPath(folder_ / "missing\\shot.jpg");
  struct Case {
    std::string command_line;
    int exit_status;
  };
  const Case cases[] = {
      {"Trevask " + shot + " -quality 90", 0},     // a picture
      {"Trevask - -quality 90", 0},                // a picture on standard output
      {"Trevask", 0},                              // the usage screen
      {"Trevask " + shot + " -quality 101", 1},    // a bad argument
      {"Trevask " + shot + " -delay 1x", 1},       // a bad argument, and its cause
      {"Trevask " + missing + " -quality 90", 1},  // a failed save, and its cause
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    const ProgramRun console = Launch(c.command_line, kTrevask);
    EXPECT_EQ(console.exit_status, c.exit_status) << console.errors;
    const std::vector<std::uint8_t> console_picture = BytesIfThere(folder_ / "shot.jpg");
    std::filesystem::remove(folder_ / "shot.jpg");
    const ProgramRun windows = Launch(c.command_line, kTrevaskw);
    EXPECT_EQ(windows.exit_status, console.exit_status);
    EXPECT_EQ(windows.output, console.output);
    EXPECT_EQ(windows.errors, console.errors);
    EXPECT_EQ(BytesIfThere(folder_ / "shot.jpg"), console_picture);
    std::filesystem::remove(folder_ / "shot.jpg");
  }
}

// Given no handle for its lines, Trevaskw.exe writes them to the console of
// the prompt that started it, but never over a handle it was given; with no
// console anywhere the lines are lost and the status is still told.
TEST_F(WineTest, TheWindowsSubsystemTwinWritesToItsPromptsConsole) {
  const std::string missing = WindowsPath(folder_ / "missing\\shot.jpg");
  const std::string error_lines = "Error saving file " + missing + "\n\n";
  const std::string cause = "trevask: cannot save the picture: ";
  const std::string output = folder_ / "output";
  struct Case {
    const char* console;
    std::string output;  // a file for standard output, or "-" for none
    bool lines_on_console;
    bool lines_in_file;
    bool cause_on_console;
  };
  const Case cases[] = {
      {"console", "-", true, false, true},
      {"console", WindowsPath(output), false, true, true},
      {"none", "-", false, false, false},
  };
  const std::string command_line = CommandLineFile("Trevaskw " + missing + " -quality 90");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.console) + " " + c.output);
    std::filesystem::remove(output);
    const ProgramRun run = Wine(kHelpers + "console_parent.exe",
                                {c.console, c.output, WindowsPath(kTrevaskw), command_line});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    ASSERT_THAT(run.output, ::testing::StartsWith("status: 1\nconsole:\n"));
    const std::string console = run.output.substr(run.output.find("console:\n") + 9);
    EXPECT_EQ(console.find(error_lines) != std::string::npos, c.lines_on_console) << console;
    EXPECT_EQ(console.find(cause) != std::string::npos, c.cause_on_console) << console;
    const std::vector<std::uint8_t> file = BytesIfThere(output);
    EXPECT_EQ(std::string(file.begin(), file.end()),
              c.lines_in_file ? "Error saving file " + missing + "\r\n\r\n" : "");
  }
}

}  // namespace
}  // namespace trevask::testing
