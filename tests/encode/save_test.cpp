// Saving through the real file system: what is on disk after each outcome.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "encode/jpeg_encoder.h"
#include "encode/libjpeg_image.h"
#include "fakes/picture_bitmap.h"
#include "interfaces/errors.h"
#include "platform/posix/posix_file_system.h"
#include "support/jpeg_files.h"
#include "support/no_unnamed_files.h"

namespace trevask {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// These 16 bytes are no JPEG, so a file that still equals them holds no part of a new picture.
const std::vector<std::uint8_t> kOldPicture = {'o', 'l', 'd', ' ', 'p', 'i', 'c', 't',
                                               'u', 'r', 'e', ' ', 'k', 'e', 'p', 't'};

// The test framework builds a fresh fixture for each test, so each has a folder of its own and a
// picture whose read count starts at zero. Everything goes through the real POSIX file system
// rather than a fake.
class SaveTest : public ::testing::Test {
 protected:
  // Saves `picture` at quality 75 to `path`, as the run does.
  void Save(const CaptureBitmap& picture, const std::string& path) {
    LibjpegImage image(files_);
    image.SetQuality(75);
    image.SetProgressiveEncoding(false);
    // Hands over the picture without reading its pixels: the tests of a failed open find a read
    // count of 0 afterwards. Both the open and the encoding happen inside SaveToFile, in that
    // order.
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
  // If the new bytes were written over the old without cutting the file, a tail of x would remain.
  // A decoder may ignore such a tail, so the exact size is compared as well.
  WriteFile(path, std::vector<std::uint8_t>(100000, 'x'));  // longer than the picture
  Save(picture_, path);
  const std::vector<std::uint8_t> written = ReadFile(path);
  EXPECT_EQ(written.size(), EncodeJpeg(picture_, 75).Size());
  EXPECT_NO_THROW(testing::Decode(written));
}

TEST_F(SaveTest, NoPictureSizeWritesAnEmptyFile) {
  const std::string path = folder_ / "empty.jpg";
  // A picture without pixels encodes to no bytes. That counts as a successful save, so the file
  // must exist with length 0.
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
    // The message is built from the path as given and the system's text for the error, so this
    // pins the wording as well as the type.
    EXPECT_EQ(error.Message(), "Cannot create file " + path + ": No such file or directory");
  }
  EXPECT_EQ(picture_.times_read, 0);
  // The missing parent must not be created on the way.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "no such folder"));
}

TEST_F(SaveTest, FolderAtThePathChangesNothing) {
  const std::string path = folder_ / "shots";
  std::filesystem::create_directory(path);
  // A file inside shows that the folder was neither emptied nor replaced, which checking for a
  // folder alone would not.
  WriteFile(path + "/inside.jpg", kOldPicture);
  EXPECT_THROW(Save(picture_, path), EFCreateError);
  EXPECT_EQ(picture_.times_read, 0);
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(ReadFile(path + "/inside.jpg"), kOldPicture);
}

TEST_F(SaveTest, FileInUseChangesNothing) {
  const std::string path = folder_ / "shot.jpg";
  WriteFile(path, kOldPicture);
  // A flock lock belongs to the open file description, not to the process, so the save's own open
  // of the same path meets this lock although both are in one process. The lock holds until the
  // descriptor is closed.
  const int holder = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_THROW(Save(picture_, path), EFCreateError);
  ::close(holder);
  EXPECT_EQ(ReadFile(path), kOldPicture);
}

TEST_F(SaveTest, LinkToNothingChangesNothing) {
  const std::string path = folder_ / "shot.jpg";
  // A link with no target: the save must refuse rather than create the target through it. The
  // checks below differ on purpose, since is_symlink looks at the link itself and exists follows a
  // path to its end.
  std::filesystem::create_symlink(folder_ / "gone.jpg", path);
  EXPECT_THROW(Save(picture_, path), EFCreateError);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "gone.jpg"));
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
    // A process that gives up root cannot take it back, so the attempt runs in a child. Exit code
    // 0 means refused as expected, 1 saved or failed in another way, 2 that the user could not be
    // changed.
    const pid_t child = ::fork();
    if (child == 0) {
      // The group goes first: once the user has changed, the process may no longer set its group.
      // _exit is used throughout so that the child does not run the fixture's cleanup and delete
      // the folder under the parent.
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
    // A child ended by a signal has no exit code to read, so that case stops the test.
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
  // One pixel over the encoder's width limit. The open succeeds and the encoding fails, so the old
  // contents survive only if nothing is written before the whole picture is encoded.
  EXPECT_THROW(Save(PictureBitmap(65501, 2), path), EJPEG);
  EXPECT_EQ(ReadFile(path), kOldPicture);
}

TEST_F(SaveTest, FailedEncodingRemovesTheFileItCreated) {
  const std::string path = folder_ / "shot.jpg";
  PictureBitmap failing(16, 16);
  // Fails when the pixels are read, which comes after the open. The path must be free again
  // whether the file had already appeared there or not.
  failing.on_read = [] { throw EOutOfResources("Not enough storage"); };
  EXPECT_THROW(Save(failing, path), EOutOfResources);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SaveTest, FullDeviceRaisesAndIsLeftAlone) {
  // /dev/full can be opened, but each write to it fails for lack of space. The clean-up after a
  // failed write must not delete the device node.
  EXPECT_THROW(Save(picture_, "/dev/full"), EWriteError);
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST_F(SaveTest, ProgressiveEncodingIsRefusedBeforeTheFileIsTouched) {
  const std::string path = folder_ / "shot.jpg";
  LibjpegImage image(files_);
  image.SetProgressiveEncoding(true);
  image.Assign(picture_);
  // The refusal comes from SaveToFile, not from the setter, and it leaves no file at the path.
  EXPECT_THROW(image.SaveToFile(path), EJPEG);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Replacing in one step, or writing in place where a new file could not
// take the old one's place unnoticed.

// What the path shows of a file: enough to tell a file replaced (a new
// inode) from one written in place, and whether what a new file would not
// inherit survived.
struct FileState {
  // Filled by StateOf before and after a save and compared field by field.
  bool link = false;  // the path itself is a symbolic link
  ino_t inode = 0;    // of the file the path names
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::map<std::string, std::string> attributes;  // extended, ACLs among them
};

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat status {};
  // lstat describes the link itself and serves only to set `link`. The stat below follows the
  // link, so all the other fields describe the file behind it.
  if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path);
  state.link = S_ISLNK(status.st_mode);
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path);
  state.inode = status.st_ino;
  // Drops the file type and keeps the permissions with the set-user-ID, set-group-ID and sticky
  // bits.
  state.mode = status.st_mode & 07777;
  state.owner = status.st_uid;
  state.group = status.st_gid;
  std::vector<char> names(4096);
  const ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
  // The names come as one run of strings, each ended by a zero byte. When the call fails, size is
  // -1, the loop does not run and the map stays empty.
  for (ssize_t at = 0; at < size;) {
    const std::string name(names.data() + at);
    std::vector<char> value(4096);
    const ssize_t length = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    // An attribute whose value cannot be read is still recorded by name, so losing it would show
    // in the comparison.
    state.attributes[name] =
        length < 0 ? "?" : std::string(value.data(), static_cast<std::size_t>(length));
    // Steps over the name and its zero byte: 12 for "user.origin", which has 11 characters.
    at += static_cast<ssize_t>(name.size()) + 1;
  }
  return state;
}

// Every name under `folder`, so that a temporary file left behind shows.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorted, two listings can be compared directly.
  std::sort(names.begin(), names.end());
  return names;
}

// A POSIX access control list as the kernel stores it: the owner rw-, user
// 65534 r--, the group r--, the mask r--, others r--.
std::string AccessControlList() {
  // The list is a 4-byte version followed by five 8-byte entries, 44 bytes in all. Each entry is a
  // 16-bit tag, 16-bit permissions and a 32-bit id.
  std::string list;
  auto add32 = [&](std::uint32_t value) {
    // Lowest byte first, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i) list += static_cast<char>(value >> (8 * i));
  };
  auto entry = [&](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    // The tag takes the low half and so comes first in the bytes: tag 2 with permission 4 is
    // 0x00040002, stored as 02 00 04 00.
    add32(static_cast<std::uint32_t>(tag) | static_cast<std::uint32_t>(permissions) << 16);
    add32(id);
  };
  add32(2);  // the format's version
  // The id 0xFFFFFFFF means none, for the entries that name no particular user. The entry for a
  // named user makes the mask entry compulsory. With a list present the group bits of the mode
  // show the mask, so this list reads as 0644, the mode its file already has.
  entry(0x01, 6, 0xFFFFFFFF);
  entry(0x02, 4, 65534);
  entry(0x04, 4, 0xFFFFFFFF);
  entry(0x10, 4, 0xFFFFFFFF);
  entry(0x20, 4, 0xFFFFFFFF);
  return list;
}

// Adds saves under another user, umask or file system behaviour, run in a child so that the test
// process keeps its own.
class OneStepTest : public SaveTest {
 protected:
  struct Options {
    std::optional<unsigned> user;  // save as this user, with the group of the same id
    bool unnamed_files = true;     // false: as on a file system without O_TMPFILE
    // Takes everything from group and others, so a replacement that merely kept its creation mode
    // could not come out as 0640 or 0604.
    mode_t umask = 077;
  };

  // Saves in a child process, which may take another user, umask and file
  // system; whether the save succeeded.
  bool SaveInChild(const std::string& path, const Options& options) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::umask(options.umask);
      // Code 2 is kept for a failed setup. The parent turns it into an exception, so it can never
      // pass for a failed save in a test that expects one.
      if (!options.unnamed_files && !testing::RefuseUnnamedFiles()) ::_exit(2);
      if (options.user && (::setgid(*options.user) != 0 || ::setuid(*options.user) != 0)) {
        ::_exit(2);
      }
      try {
        // Works on the child's copy of the fixture: changes to the disk last, while the picture's
        // read count in the parent stays as it was. What was thrown is lost too; only success or
        // failure comes back.
        Save(picture_, path);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) throw std::runtime_error("child failed");
    return WEXITSTATUS(status) == 0;
  }

  // Encodes the same picture again at quality 75, the quality Save uses. The two must change
  // together, or each comparison with this fails.
  std::vector<std::uint8_t> Expected() const {
    const EncodedData encoded = EncodeJpeg(picture_, 75);
    return {encoded.Bytes().begin(), encoded.Bytes().end()};
  }
};

// Each case prepares a file, records its state, saves over it in a child and compares. The save
// must succeed in every case; what differs is whether the inode may change. Where a new file could
// not take over all that the old one carries, the old one is written in place.
TEST_F(OneStepTest, AnExistingFileIsReplacedOnlyWhereNothingIsLost) {
  struct Prepared {
    std::string path;                      // where to save
    std::vector<std::string> other_names;  // must show the new picture too
    std::string skip;                      // why this system cannot have the case
    bool mounted = false;                  // a file is mounted at the path
  };
  // Before the folder goes, which cannot while a file is mounted in it.
  struct Unmount {
    std::string path;
    // MNT_DETACH takes the mount out of the tree at once even if something still has the file
    // open. An empty path means that nothing was mounted.
    ~Unmount() {
      if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
    }
  };
  struct Case {
    const char* what;
    bool replaced;  // a new file takes the path; otherwise written in place
    Options options;
    bool needs_root;
    // Receives two empty sibling folders and runs in the parent, with its rights, before the first
    // state is recorded.
    std::function<Prepared(const std::string& a, const std::string& b)> prepare;
  };
  const std::string kOld = "old.jpg";
  // The mode is set by a separate chmod, because the mode given at creation would be cut by the
  // umask of the test run.
  auto plain = [&](const std::string& path, mode_t mode) {
    WriteFile(path, kOldPicture);
    ::chmod(path.c_str(), mode);
    return Prepared{path, {}, {}};
  };
  const Case cases[] = {
      {"its mode kept, whatever the umask",
       true,
       {},
       false,
       [&](const std::string& a, const std::string&) { return plain(a + "/shot.jpg", 0640); }},
      {"its mode kept without unnamed files",
       true,
       {.user = {}, .unnamed_files = false, .umask = 077},
       false,
       [&](const std::string& a, const std::string&) { return plain(a + "/shot.jpg", 0604); }},
      {"another user's file keeps its owner",
       true,
       {},
       true,
       [&](const std::string& a, const std::string&) {
         // Includes both set-ID bits. A replacement has to follow the same order as here, owner
         // first and mode second, or the change of owner clears those bits.
         Prepared prepared = plain(a + "/shot.jpg", 06755);
         EXPECT_EQ(::chown(prepared.path.c_str(), 65534, 65534), 0);
         ::chmod(prepared.path.c_str(), 06755);  // chown cleared the set-ID bits
         return prepared;
       }},
      {"a link to a file in another folder: the file is replaced, the link stays",
       true,
       {},
       false,
       [&](const std::string& a, const std::string& b) {
         plain(b + "/target.jpg", 0644);
         // The link is relative and resolves from folder a, so the new file has to be made in b,
         // beside the target. Renaming it over the path as given would destroy the link.
         std::filesystem::create_symlink("../b/target.jpg", a + "/shot.jpg");
         return Prepared{a + "/shot.jpg", {}, {}};
       }},
      {"a second hard link",
       false,
       {},
       false,
       [&](const std::string& a, const std::string& b) {
         // Both names share one inode. A new file at the first name would leave the old picture
         // under the second.
         Prepared prepared = plain(a + "/shot.jpg", 0644);
         std::filesystem::create_hard_link(prepared.path, b + "/same.jpg");
         prepared.other_names = {b + "/same.jpg"};
         return prepared;
       }},
      {"a user attribute",
       false,
       {},
       false,
       [&](const std::string& a, const std::string&) {
         // A newly made file has no such attribute, so replacing the file would lose it.
         Prepared prepared = plain(a + "/shot.jpg", 0644);
         if (::setxattr(prepared.path.c_str(), "user.origin", "desk", 4, 0) != 0) {
           prepared.skip = "no user attributes on this file system";
         }
         return prepared;
       }},
      {"an access control list",
       false,
       {},
       false,
       [&](const std::string& a, const std::string&) {
         // The list names one more user who may read, which mode bits alone cannot express.
         Prepared prepared = plain(a + "/shot.jpg", 0644);
         const std::string list = AccessControlList();
         if (::setxattr(prepared.path.c_str(), "system.posix_acl_access", list.data(), list.size(),
                        0) != 0) {
           prepared.skip = "no ACLs on this file system";
         }
         return prepared;
       }},
      {"a folder the user may not write, the file it may",
       false,
       {.user = 65534, .unnamed_files = true, .umask = 077},
       true,
       [&](const std::string& a, const std::string&) {
         // In a folder with mode 0555 an ordinary user can neither create nor rename entries, yet
         // may write to a file of its own. The save has to fall back on writing in place.
         Prepared prepared = plain(a + "/shot.jpg", 0644);
         EXPECT_EQ(::chown(prepared.path.c_str(), 65534, 65534), 0);
         ::chmod(a.c_str(), 0555);
         return prepared;
       }},
      {"a file whose owner the user cannot give",
       false,
       {.user = 65534, .unnamed_files = true, .umask = 077},
       true,
       [&](const std::string& a, const std::string&) {
         ::chmod(a.c_str(), 0777);
         // The folder lets the user swap files, but the old file belongs to root and an ordinary
         // user cannot give a file away. Replacing it would change the owner unnoticed.
         return plain(a + "/shot.jpg", 0666);
       }},
      {"a file mounted at the path",
       false,
       {},
       true,
       [&](const std::string& a, const std::string& b) {
         Prepared prepared = plain(a + "/shot.jpg", 0644);
         plain(b + "/mounted.jpg", 0644);
         // A rename cannot replace a mount point. Writing in place reaches the mounted file, which
         // is the one in folder b, so the new picture must show there too.
         if (::mount((b + "/mounted.jpg").c_str(), prepared.path.c_str(), nullptr, MS_BIND,
                     nullptr) != 0) {
           prepared.skip = "no bind mounts here";
         }
         // Only a mount that took place is to be undone.
         prepared.mounted = prepared.skip.empty();
         prepared.other_names = {b + "/mounted.jpg"};
         return prepared;
       }},
  };
  ::chmod(folder_.Path().c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    // A folder for each case, so modes, links and mounts of one cannot affect the next.
    const TempFolder folder;
    ::chmod(folder.Path().c_str(), 0755);
    const std::string a = folder / "a";
    const std::string b = folder / "b";
    std::filesystem::create_directory(a);
    std::filesystem::create_directory(b);
    const Prepared prepared = c.prepare(a, b);
    // Declared after the folder and so destroyed before it, also when the case is left by
    // `continue`.
    const Unmount unmount{prepared.mounted ? prepared.path : ""};
    if (!prepared.skip.empty()) {
      std::cout << "skipped, " << prepared.skip << ": " << c.what << "\n";
      continue;
    }
    const FileState before = StateOf(prepared.path);
    const std::vector<std::string> names = Listing(folder.Path());

    EXPECT_TRUE(SaveInChild(prepared.path, c.options));
    const FileState after = StateOf(prepared.path);

    // While one file is renamed over another both exist, so their inode numbers differ. An equal
    // number means the old file was written in place.
    EXPECT_EQ(after.inode != before.inode, c.replaced);
    EXPECT_EQ(after.link, before.link);
    EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode;
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.group, before.group);
    EXPECT_EQ(after.attributes, before.attributes);
    EXPECT_EQ(ReadFile(prepared.path), Expected());
    for (const std::string& other : prepared.other_names) EXPECT_EQ(ReadFile(other), Expected());
    // The same names as before the save: nothing added beside the file, and nothing removed.
    EXPECT_EQ(Listing(folder.Path()), names) << "a temporary file was left behind";
  }
}

// A new file gets the mode any program's new file gets, and appears only
// when its picture is whole.
TEST_F(OneStepTest, ANewFileFollowsTheUmask) {
  struct Case {
    mode_t umask;
    bool unnamed_files;
    mode_t mode;
  };
  // The expected mode is 0666 without the bits of the umask: 027 gives 0640, 077 gives 0600 and
  // 002 gives 0664. Both ways of making the file, unnamed and named, must agree on this.
  const Case cases[] = {
      {022, true, 0644}, {027, true, 0640}, {077, false, 0600}, {002, false, 0664}};
  for (const Case& c : cases) {
    const std::string path = folder_ / "new.jpg";
    // Takes away the file of the previous case, which would otherwise be replaced and keep its
    // mode.
    std::filesystem::remove(path);
    EXPECT_TRUE(
        SaveInChild(path, {.user = {}, .unnamed_files = c.unnamed_files, .umask = c.umask}));
    EXPECT_EQ(StateOf(path).mode, c.mode) << std::oct << c.umask;
    EXPECT_EQ(ReadFile(path), Expected());
    EXPECT_EQ(Listing(folder_.Path()), std::vector<std::string>{path});
  }
}

TEST_F(OneStepTest, NothingIsAtTheNewPathWhileThePictureIsTaken) {
  const std::string path = folder_ / "shot.jpg";
  PictureBitmap watched(40, 30, {}, 0x3366CC);
  std::vector<std::string> seen;
  // Runs when the encoder reads the pixels, in the middle of the save. The save stays in this
  // process, since a child could not hand the listing back.
  watched.on_read = [&] { seen = Listing(folder_.Path()); };
  Save(watched, path);
  EXPECT_EQ(seen, std::vector<std::string>{});
  EXPECT_EQ(ReadFile(path), Expected());
}

// A save that fails leaves the folder as it was: the old picture, or no
// file, and no temporary file, with or without unnamed files.
TEST_F(OneStepTest, AFailedSaveLeavesNoTemporaryFile) {
  // Set before the fork, so each child inherits the picture that fails.
  picture_ = PictureBitmap(65501, 2);  // too wide for a JPEG: the encoder fails
  for (const bool unnamed_files : {true, false}) {
    for (const bool existing : {true, false}) {
      const std::string path = folder_ / "shot.jpg";
      // Each of the four combinations starts from an empty folder; removing a file that is not
      // there is no error.
      std::filesystem::remove(path);
      if (existing) WriteFile(path, kOldPicture);
      const std::vector<std::string> names = Listing(folder_.Path());
      EXPECT_FALSE(SaveInChild(path, {.user = {}, .unnamed_files = unnamed_files, .umask = 077}));
      EXPECT_EQ(Listing(folder_.Path()), names) << unnamed_files << existing;
      if (existing) {
        EXPECT_EQ(ReadFile(path), kOldPicture);
      }
    }
  }
}

// Which files a failed save removes, whatever the system: one this save
// created or began to change, but never a device or a pipe, and never an
// existing file it had not touched yet.
class ScriptedFile final : public OutputFile {
 public:
  // The first three fields are the script, `removed` is the record. It is held outside the file
  // object so that the test can read it once the save has finished with the file.
  struct State {
    bool regular = true;
    bool created = false;
    bool changed_before_failing = false;
    bool removed = false;
  };
  explicit ScriptedFile(State& state) : state_(state) {}
  // Each write fails. `changed_` is set only here, so until a write is tried the file reports that
  // it was not touched.
  void ReplaceContents(std::span<const std::uint8_t>) override {
    changed_ = state_.changed_before_failing;
    throw EWriteError("No space left on device");
  }
  bool IsRegularFile() const override { return state_.regular; }
  bool WasCreated() const override { return state_.created; }
  bool WasChanged() const override { return changed_; }
  void Remove() noexcept override { state_.removed = true; }

 private:
  // A reference, so the state must outlive the file; the file system that owns it does.
  State& state_;
  bool changed_ = false;
};

class ScriptedFileSystem final : public FileSystem {
 public:
  std::unique_ptr<OutputFile> OpenOutputFile(const std::string&) override {
    // The text carries the reason alone. The path is put in front by the caller, as the last test
    // checks.
    if (!opens) throw EFCreateError("Permission denied");
    return std::make_unique<ScriptedFile>(state);
  }
  std::unique_ptr<OutputFile> OpenStandardOutput() override {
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
  // A file is removed when it is regular and was created or changed. Neither created nor changed,
  // as in the fourth case, means an existing file still whole; the last two are devices or pipes,
  // kept even when they were changed.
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
    // The write error itself must come through, whether or not a removal follows it.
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
    // The path is only text here: it has to appear in the message exactly as given, backslashes
    // included.
    image.SaveToFile("C:\\Shots\\desk.jpg");
    FAIL() << "no error raised";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(error.Message(), "Cannot create file C:\\Shots\\desk.jpg: Permission denied");
  }
  // No pixels were read, so the open comes before any encoding on this file system as well.
  EXPECT_EQ(picture.times_read, 0);
}

}  // namespace
}  // namespace trevask
