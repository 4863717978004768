// The picture at the path is always whole: for a reader that opens it while
// runs replace it, and after a run killed at any moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_program.h"
#include "support/jpeg_files.h"
#include "x11/screen_pattern.h"
#include "x11/xvfb.h"

namespace trevask::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 960;

class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ =
        std::make_unique<Xvfb>(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24");
    const TestPicture pattern = MakeTestPattern(kWidth, kHeight);
    ShowOnRoot(server_->Display(), pattern);
    const std::vector<std::uint8_t> rgb = AsShownRgb(pattern, 8, 8, 8);
    // Far apart in size, so a picture written over the other shows.
    small_ = ReferenceEncode(kWidth, kHeight, rgb, 10);
    large_ = ReferenceEncode(kWidth, kHeight, rgb, 95);
  }

  ProgramOptions Options(std::vector<std::string> arguments) const {
    ProgramOptions options;
    options.arguments = std::move(arguments);
    options.environment["DISPLAY"] = server_->Display();
    return options;
  }

  // The names in the folder other than `name`.
  std::vector<std::string> Others(const std::string& name) const {
    std::vector<std::string> others;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_.Path())) {
      if (entry.path().filename() != name) others.push_back(entry.path().filename());
    }
    return others;
  }

  std::unique_ptr<Xvfb> server_;
  TempFolder folder_;
  Bytes small_;
  Bytes large_;
};

// One thread runs the program again and again on one path, alternating a
// small and a large picture; another reads the path as fast as it can.
// Written over in place, a read catches the head of one picture and the
// tail of the other; replaced in one step, every read is one whole picture.
// The runs go on until the reader has kept pace and seen both pictures come
// and go, however the scheduler shares the cores between the two.
TEST_F(ReplaceTest, AReaderNeverSeesATornPicture) {
  constexpr int kMinRuns = 80;
  constexpr int kMaxRuns = 800;
  const std::string path = folder_ / "latest.jpg";
  WriteFile(path, small_);

  std::atomic<bool> writing{true};
  std::atomic<int> reads = 0;
  std::atomic<int> damaged = 0;  // libjpeg cannot decode it
  std::atomic<int> torn = 0;     // neither picture, byte for byte
  std::atomic<int> small_seen = 0;
  std::atomic<int> large_seen = 0;
  std::thread reader([&] {
    while (writing) {
      const Bytes read = ReadFile(path);
      try {
        Decode(read);
      } catch (const std::runtime_error&) {
        ++damaged;
      }
      if (read == small_) {
        ++small_seen;
      } else if (read == large_) {
        ++large_seen;
      } else {
        ++torn;
      }
      ++reads;
    }
  });
  const auto enough = [&] {
    return reads >= kMinRuns && small_seen > kMinRuns / 10 && large_seen > kMinRuns / 10;
  };
  int runs = 0;
  int failed_runs = 0;
  bool last_large = false;
  while (runs < kMaxRuns && (runs < kMinRuns || !enough())) {
    last_large = runs % 2 == 1;
    const ProgramRun done =
        RunProgram(ProgramPath(), Options({path, "-quality", last_large ? "95" : "10"}));
    if (done.exit_status != 0) ++failed_runs;
    ++runs;
  }
  writing = false;
  reader.join();

  std::cout << runs << " runs, " << reads << " reads: small picture " << small_seen
            << ", large picture " << large_seen << ", damaged " << damaged << ", torn " << torn
            << "\n";
  EXPECT_EQ(failed_runs, 0);
  EXPECT_EQ(damaged, 0) << "of " << reads << " reads";
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_TRUE(enough()) << "the reader was starved through " << kMaxRuns << " runs";
  EXPECT_EQ(ReadFile(path), last_large ? large_ : small_) << "the last run's picture";
  EXPECT_EQ(Others("latest.jpg"), std::vector<std::string>{});
}

// SIGKILL at moments spread from the start of a run to past its end: the
// path holds the old picture or the new one, whole, each time. Anything
// else left in the folder is a hidden file of the documented pattern; with
// unnamed temporary files, only one holding the whole new picture. The
// first run is killed before it starts and the last one is left to end, so
// the kills reach both ends of a run however the processes are scheduled.
TEST_F(ReplaceTest, AKilledRunLeavesAWholePicture) {
  constexpr int kKills = 60;
  const std::string path = folder_ / "shot.jpg";
  const std::regex leftover(R"(\.shot\.jpg\.trevask-[A-Za-z0-9_-]{6})");
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "with O_TMPFILE" : "without O_TMPFILE");
    ProgramOptions options = Options({path, "-quality", "95"});
    options.without_unnamed_files = !unnamed;

    // How long a whole run takes here, now: the middle of three.
    std::vector<Clock::duration> runs;
    for (int i = 0; i < 3; ++i) {
      const Clock::time_point start = Clock::now();
      ASSERT_EQ(RunProgram(ProgramPath(), options).exit_status, 0);
      runs.push_back(Clock::now() - start);
    }
    std::sort(runs.begin(), runs.end());
    const Clock::duration span = runs[1] * 3 / 2;

    int kept_old = 0;
    int got_new = 0;
    int left_behind = 0;
    for (int kill = 0; kill < kKills; ++kill) {
      WriteFile(path, small_);
      {
        BackgroundProgram run(ProgramPath(), options, /*held=*/kill == 0);
        if (kill == kKills - 1) {
          EXPECT_EQ(run.Wait(std::chrono::seconds(30)), 0);
        } else {
          std::this_thread::sleep_for(span * kill / (kKills - 1));
        }
      }  // killed here, if it has not ended
      const Bytes after = ReadFile(path);
      if (after == small_) {
        ++kept_old;
      } else if (after == large_) {
        ++got_new;
      } else {
        ADD_FAILURE() << "kill " << kill << " left a damaged picture of " << after.size()
                      << " bytes";
      }
      for (const std::string& other : Others("shot.jpg")) {
        EXPECT_TRUE(std::regex_match(other, leftover)) << other;
        if (unnamed) {
          // An unnamed file has a name only between its link into the folder
          // and its rename over the path: a kill there leaves the new picture
          // whole under that name, and the old one at the path.
          EXPECT_EQ(ReadFile(folder_ / other), large_) << "kill " << kill;
          EXPECT_EQ(after, small_) << "kill " << kill;
        }
        fs::remove(folder_ / other);
        ++left_behind;
      }
    }
    std::cout << (unnamed ? "with" : "without") << " O_TMPFILE: " << kKills << " kills over "
              << std::chrono::duration_cast<std::chrono::milliseconds>(span).count()
              << " ms: old picture " << kept_old << ", new picture " << got_new
              << ", temporary files left " << left_behind << "\n";
    EXPECT_GT(kept_old, 0) << "the run killed before it started";
    EXPECT_GT(got_new, 0) << "the run left to end";
  }
}

}  // namespace
}  // namespace trevask::testing
