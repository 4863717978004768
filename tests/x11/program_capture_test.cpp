// The real program taking real pictures of a real (virtual) X server.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/run_program.h"
#include "support/jpeg_files.h"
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

}  // namespace
}  // namespace trevask::testing
