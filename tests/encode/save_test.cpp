// Saving through the real file system: what is on disk after each outcome.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "encode/jpeg_encoder.h"
#include "encode/libjpeg_image.h"
#include "fakes/picture_bitmap.h"
#include "interfaces/errors.h"
#include "platform/posix/posix_file_system.h"
#include "support/jpeg_files.h"

namespace trevask {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

const std::vector<std::uint8_t> kOldPicture = {'o', 'l', 'd', ' ', 'p', 'i', 'c', 't',
                                               'u', 'r', 'e', ' ', 'k', 'e', 'p', 't'};

class SaveTest : public ::testing::Test {
 protected:
  // Saves `picture` at quality 75 to `path`, as the run does.
  void Save(const CaptureBitmap& picture, const std::string& path) {
    LibjpegImage image(files_);
    image.SetQuality(75);
    image.SetProgressiveEncoding(false);
    image.Assign(picture);
    image.SaveToFile(path);
  }

  PosixFileSystem files_;
  TempFolder folder_;
  PictureBitmap picture_{40, 30, {}, 0x3366CC};
};

TEST_F(SaveTest, CreatesTheFileWithThePicture) {
  const std::string path = folder_ / "shot.jpg";
  Save(picture_, path);
  const testing::DecodedImage decoded = testing::Decode(ReadFile(path));
  EXPECT_EQ(decoded.width, 40);
  EXPECT_EQ(decoded.height, 30);
}

TEST_F(SaveTest, ReplacesAnExistingFileWhole) {
  const std::string path = folder_ / "shot.jpg";
  WriteFile(path, std::vector<std::uint8_t>(100000, 'x'));  // longer than the picture
  Save(picture_, path);
  const std::vector<std::uint8_t> written = ReadFile(path);
  EXPECT_EQ(written.size(), EncodeJpeg(picture_, 75).Size());
  EXPECT_NO_THROW(testing::Decode(written));
}

TEST_F(SaveTest, NoPictureSizeWritesAnEmptyFile) {
  const std::string path = folder_ / "empty.jpg";
  Save(PictureBitmap(0, 0), path);
  EXPECT_EQ(std::filesystem::file_size(path), 0U);
}

// Failures of the open: the error comes before any encoding, and the disk
// is as it was.
TEST_F(SaveTest, MissingFolderChangesNothing) {
  const std::string path = folder_ / "no such folder/shot.jpg";
  try {
    Save(picture_, path);
    FAIL() << "no error raised";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), "Cannot create file " + path);
  }
  EXPECT_EQ(picture_.copies_made, 0);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "no such folder"));
}

TEST_F(SaveTest, FolderAtThePathChangesNothing) {
  const std::string path = folder_ / "shots";
  std::filesystem::create_directory(path);
  WriteFile(path + "/inside.jpg", kOldPicture);
  EXPECT_THROW(Save(picture_, path), EFCreateError);
  EXPECT_EQ(picture_.copies_made, 0);
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(ReadFile(path + "/inside.jpg"), kOldPicture);
}

TEST_F(SaveTest, FileInUseChangesNothing) {
  const std::string path = folder_ / "shot.jpg";
  WriteFile(path, kOldPicture);
  const int holder = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_THROW(Save(picture_, path), EFCreateError);
  ::close(holder);
  EXPECT_EQ(ReadFile(path), kOldPicture);
}

TEST_F(SaveTest, ReadOnlyFileChangesNothing) {
  const std::string path = folder_ / "shot.jpg";
  WriteFile(path, kOldPicture);
  ::chmod(path.c_str(), 0444);
  if (::geteuid() != 0) {
    EXPECT_THROW(Save(picture_, path), EFCreateError);
  } else {
    // Root writes to read-only files regardless: try as an ordinary user.
    ::chmod(folder_.Path().c_str(), 0755);
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      try {
        Save(picture_, path);
      } catch (const EFCreateError&) {
        ::_exit(0);
      } catch (...) {
      }
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the read-only file was opened for writing";
  }
  EXPECT_EQ(ReadFile(path), kOldPicture);
}

// Failures of the encoding: an existing file keeps its contents; a file the
// save created is removed.
TEST_F(SaveTest, FailedEncodingKeepsAnExistingFile) {
  const std::string path = folder_ / "shot.jpg";
  WriteFile(path, kOldPicture);
  EXPECT_THROW(Save(PictureBitmap(65501, 2), path), EJPEG);
  EXPECT_EQ(ReadFile(path), kOldPicture);
}

TEST_F(SaveTest, FailedEncodingRemovesTheFileItCreated) {
  const std::string path = folder_ / "shot.jpg";
  PictureBitmap failing(16, 16);
  failing.on_copy = [] { throw EOutOfResources("Not enough storage"); };
  EXPECT_THROW(Save(failing, path), EOutOfResources);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SaveTest, FullDeviceRaisesAndIsLeftAlone) {
  EXPECT_THROW(Save(picture_, "/dev/full"), EWriteError);
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST_F(SaveTest, ProgressiveEncodingIsRefusedBeforeTheFileIsTouched) {
  const std::string path = folder_ / "shot.jpg";
  LibjpegImage image(files_);
  image.SetProgressiveEncoding(true);
  image.Assign(picture_);
  EXPECT_THROW(image.SaveToFile(path), EJPEG);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Which files a failed save removes, whatever the system: one this save
// created or began to change, but never a device or a pipe, and never an
// existing file it had not touched yet.
class ScriptedFile final : public OutputFile {
 public:
  struct State {
    bool regular = true;
    bool created = false;
    bool changed_before_failing = false;
    bool removed = false;
  };
  explicit ScriptedFile(State& state) : state_(state) {}
  void ReplaceContents(std::span<const std::uint8_t>) override {
    changed_ = state_.changed_before_failing;
    throw EWriteError("No space left on device");
  }
  bool IsRegularFile() const override { return state_.regular; }
  bool WasCreated() const override { return state_.created; }
  bool WasChanged() const override { return changed_; }
  void Remove() noexcept override { state_.removed = true; }

 private:
  State& state_;
  bool changed_ = false;
};

class ScriptedFileSystem final : public FileSystem {
 public:
  std::unique_ptr<OutputFile> OpenOutputFile(const std::string&) override {
    if (!opens) return nullptr;
    return std::make_unique<ScriptedFile>(state);
  }
  bool opens = true;
  ScriptedFile::State state;
};

TEST(SaveRuleTest, AFailedSaveRemovesOnlyWhatItMadeOrTouched) {
  struct Case {
    bool regular;
    bool created;
    bool changed;
    bool removed;
  };
  const Case cases[] = {
      {true, true, false, true},   {true, false, true, true},  {true, true, true, true},
      {true, false, false, false}, {false, true, true, false}, {false, false, true, false},
  };
  const PictureBitmap picture(8, 8);
  for (const Case& c : cases) {
    ScriptedFileSystem files;
    files.state = {c.regular, c.created, c.changed, false};
    LibjpegImage image(files);
    image.Assign(picture);
    EXPECT_THROW(image.SaveToFile("shot.jpg"), EWriteError);
    EXPECT_EQ(files.state.removed, c.removed)
        << "regular " << c.regular << " created " << c.created << " changed " << c.changed;
  }
}

TEST(SaveRuleTest, AFileThatCannotBeOpenedIsNamedAndNothingIsEncoded) {
  ScriptedFileSystem files;
  files.opens = false;
  const PictureBitmap picture(8, 8);
  LibjpegImage image(files);
  image.Assign(picture);
  try {
    image.SaveToFile("C:\\Shots\\desk.jpg");
    FAIL() << "no error raised";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), "Cannot create file C:\\Shots\\desk.jpg");
  }
  EXPECT_EQ(picture.copies_made, 0);
}

}  // namespace
}  // namespace trevask
