#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>

#include "interfaces/errors.h"
#include "platform/posix/system_error.h"

namespace trevask {
namespace {

// The pattern of the temporary file's name, which a user may come across
// after a killed run: ".<name>.trevask-XXXXXX", in the picture's folder.
constexpr std::string_view kTemporaryTag = ".trevask-";
constexpr std::size_t kRandomLength = 6;

struct FreeDeleter {
  void operator()(char* text) const noexcept { std::free(text); }
};

// Six characters no other name in the folder is likely to end with.
std::string RandomSuffix() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    // Early in boot, or an old kernel: the clock and the process are unique
    // enough, and the exclusive create settles any collision.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    bits = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15U ^
           static_cast<std::uint64_t>(::getpid()) << 40U;
  }
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string suffix;
  for (std::size_t i = 0; i < kRandomLength; ++i, bits >>= 6U) suffix += kAlphabet[bits & 63U];
  return suffix;
}

// Extended attributes (and so ACLs) a new file would not carry over. The
// SELinux label is not counted: policy labels a new file in the folder as
// it labelled the old one, and counting it would write every file in place
// on a system that labels them all.
bool HasExtendedAttributes(int fd) {
  char names[256];
  const ssize_t size = ::flistxattr(fd, names, sizeof names);
  if (size < 0) return errno != ENOTSUP;  // a list too long to read counts too
  std::string_view list(names, static_cast<std::size_t>(size));
  while (!list.empty()) {
    const std::string_view name = list.substr(0, list.find('\0'));
    if (name != "security.selinux") return true;
    list.remove_prefix(std::min(list.size(), name.size() + 1));
  }
  return false;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes all of `data`, at offset 0 on a regular file, or as a stream.
void WriteAll(int fd, std::span<const std::uint8_t> data, bool positional) {
  std::size_t offset = 0;
  while (offset < data.size()) {
    const ssize_t written = positional ? ::pwrite(fd, data.data() + offset, data.size() - offset,
                                                  static_cast<off_t>(offset))
                                       : ::write(fd, data.data() + offset, data.size() - offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      throw EWriteError(written < 0 ? SystemErrorMessage(errno) : "Stream write error");
    }
    offset += static_cast<std::size_t>(written);
  }
}

// Where it can, a save writes the picture to a new file in the same folder
// and renames it over the path, so that a reader opening the path gets the
// old picture or the new one, whole, and never a mix. Where the new file
// could not take the old one's place unnoticed, the old file is written
// over instead.
class PosixOutputFile final : public OutputFile {
 public:
  explicit PosixOutputFile(std::string path) : path_(std::move(path)), target_(path_) {}
  PosixOutputFile(const PosixOutputFile&) = delete;
  PosixOutputFile& operator=(const PosixOutputFile&) = delete;
  ~PosixOutputFile() override {
    DiscardTemporary();
    Close();
  }

  // Opens the file and takes its lock, or for a new file makes sure the
  // folder takes one; false when it cannot, with nothing on disk changed.
  // Made a method, not the constructor, so that the object exists before
  // the descriptors do: nothing the open makes can leak.
  bool Open();

  void ReplaceContents(std::span<const std::uint8_t> data) override;
  bool IsRegularFile() const override { return regular_; }
  bool WasCreated() const override { return created_; }
  bool WasChanged() const override { return changed_; }
  void Remove() noexcept override {
    DiscardTemporary();
    Close();
    ::unlink(target_.c_str());
  }

 private:
  bool OpenExisting();
  bool StartNewFile();
  bool PrepareReplacement(const struct stat& old);
  bool MakeTemporary();
  std::string HiddenName() const;
  bool LinkTemporary(const std::string& name) const;
  void ReplaceInOneStep(std::span<const std::uint8_t> data);
  void WriteInPlace(std::span<const std::uint8_t> data);
  // False when another run is writing the file: in use, as an unshared file
  // on Windows. Where there are no locks, the save goes on without one.
  bool Lock() const { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }
  void DiscardTemporary() noexcept {
    if (temporary_fd_ >= 0) ::close(temporary_fd_);
    temporary_fd_ = -1;
    if (!temporary_name_.empty()) ::unlink(temporary_name_.c_str());
    temporary_name_.clear();
  }
  void Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string path_;    // as given
  std::string target_;  // the file the path names, a link followed
  std::string folder_;  // target_'s folder and name in it
  std::string name_;
  int fd_ = -1;  // the file at the path; none for a new file
  int temporary_fd_ = -1;
  std::string temporary_name_;  // empty while the temporary file has no name
  bool replace_ = false;
  bool created_ = false;
  bool regular_ = false;
  bool changed_ = false;
};

bool PosixOutputFile::Open() {
  struct stat status {};
  bool exists = ::lstat(path_.c_str(), &status) == 0;
  if (exists && S_ISLNK(status.st_mode)) {
    // The file a link names is replaced in its own folder; the link stays.
    // A link to nothing has nothing to write to, as a missing folder.
    const std::unique_ptr<char, FreeDeleter> real(::realpath(path_.c_str(), nullptr));
    if (!real) return false;
    target_ = real.get();
    exists = ::stat(target_.c_str(), &status) == 0;
  }
  const std::size_t slash = target_.rfind('/');
  folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
  name_ = slash == std::string::npos ? target_ : target_.substr(slash + 1);

  if (exists && S_ISFIFO(status.st_mode)) {
    // Opened for reading too, a named pipe would have this run as its only
    // reader, and the write of a picture larger than the pipe would never
    // end. A pipe that nobody reads cannot be written, as a missing folder
    // cannot.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return false;
    static_cast<void>(::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK));
    return Lock();
  }
  return OpenExisting();
}

bool PosixOutputFile::OpenExisting() {
  // The lock is on the file at the path, held to the end of the run: another
  // run that opens it meanwhile finds it in use. A run that took the lock
  // only as the holder renamed a new file over the path has locked a file
  // the path no longer names, and opens the path again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    fd_ = ::open(target_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
      if (errno != ENOENT) return false;
      struct stat link {};
      if (::lstat(target_.c_str(), &link) != 0) return StartNewFile();
      // A link to nothing is given up on, as before; a file that another
      // run has just put there is opened again.
      if (S_ISLNK(link.st_mode)) return false;
      continue;
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return false;
    regular_ = S_ISREG(status.st_mode);
    if (!Lock()) return false;
    struct stat now {};
    if (!regular_ || (::stat(target_.c_str(), &now) == 0 && SameFile(now, status))) {
      replace_ = regular_ && PrepareReplacement(status);
      return true;
    }
    Close();
  }
  return false;
}

bool PosixOutputFile::StartNewFile() {
  if (name_.empty()) {  // a path ending in a slash names a folder
    errno = EISDIR;
    return false;
  }
  // No empty file is put at the path while the picture is taken: a reader
  // would take it for the picture. The temporary file shows now that the
  // folder is there and takes new files.
  regular_ = true;
  replace_ = true;
  return MakeTemporary();
}

bool PosixOutputFile::PrepareReplacement(const struct stat& old) {
  // A new file would split the old one's other names from it, or drop its
  // extended attributes and ACLs.
  if (old.st_nlink != 1 || HasExtendedAttributes(fd_)) return false;
  // A folder this run may not write to keeps the file where it is.
  if (!MakeTemporary()) return false;
  // Owner and group first: changing them clears the set-ID bits.
  if (::fchown(temporary_fd_, old.st_uid, old.st_gid) != 0 ||
      ::fchmod(temporary_fd_, old.st_mode & 07777U) != 0) {
    DiscardTemporary();
    return false;
  }
  return true;
}

bool PosixOutputFile::MakeTemporary() {
  // An unnamed file has no name until it is whole, so a run killed before
  // then leaves nothing behind. It is linked into place through /proc.
  if (::access("/proc/self/fd", X_OK) == 0) {
    temporary_fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (temporary_fd_ >= 0) return true;
    // EISDIR: a kernel from before unnamed files.
    if (errno != EOPNOTSUPP && errno != EISDIR) return false;
  }
  // Mode 0666, so that the umask has its say, as for any new file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = HiddenName();
    temporary_fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (temporary_fd_ >= 0) {
      temporary_name_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

std::string PosixOutputFile::HiddenName() const {
  // Kept within NAME_MAX, however long the picture's own name is.
  constexpr std::size_t kRoom = NAME_MAX - 1 - kTemporaryTag.size() - kRandomLength;
  std::string name = folder_;
  name += "/.";
  name += std::string_view(name_).substr(0, kRoom);
  name += kTemporaryTag;
  name += RandomSuffix();
  return name;
}

bool PosixOutputFile::LinkTemporary(const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(temporary_fd_);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void PosixOutputFile::ReplaceContents(std::span<const std::uint8_t> data) {
  if (replace_) {
    ReplaceInOneStep(data);
  } else {
    WriteInPlace(data);
  }
}

void PosixOutputFile::ReplaceInOneStep(std::span<const std::uint8_t> data) {
  WriteAll(temporary_fd_, data, false);
  // On the disk before it takes the path, so that after a crash the path
  // holds one picture or the other, never a new name for blocks that were
  // never written.
  if (::fdatasync(temporary_fd_) != 0) throw EWriteError(SystemErrorMessage(errno));

  if (fd_ < 0 && temporary_name_.empty()) {
    // A new file goes straight to the path, unless another run put one there
    // meanwhile.
    if (LinkTemporary(target_)) {
      created_ = true;
      DiscardTemporary();
      return;
    }
    if (errno != EEXIST) throw EWriteError(SystemErrorMessage(errno));
  }
  for (int attempt = 0; temporary_name_.empty(); ++attempt) {
    std::string name = HiddenName();
    if (LinkTemporary(name)) {
      temporary_name_ = std::move(name);
    } else if (errno != EEXIST || attempt == 100) {
      throw EWriteError(SystemErrorMessage(errno));
    }
  }
  if (::rename(temporary_name_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    DiscardTemporary();
    // The path may hold a file but not be replaced: a file mounted there, a
    // sticky folder or a security module's rule. It is written in place.
    if (fd_ >= 0 && (error == EBUSY || error == EPERM || error == EACCES)) {
      WriteInPlace(data);
      return;
    }
    throw EWriteError(SystemErrorMessage(error));
  }
  temporary_name_.clear();
  DiscardTemporary();
  created_ = fd_ < 0;
  changed_ = fd_ >= 0;
}

void PosixOutputFile::WriteInPlace(std::span<const std::uint8_t> data) {
  if (regular_) {
    // Claim the room first: on a full disk this fails with the old contents
    // untouched. File systems without fallocate go on regardless.
    if (!data.empty() &&
        ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(data.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
      throw EWriteError(SystemErrorMessage(errno));
    }
    changed_ = true;
  }
  // The whole picture is written over the old contents, then the file is
  // cut to its length; devices and pipes have no length to cut.
  WriteAll(fd_, data, regular_);
  if (regular_ && ::ftruncate(fd_, static_cast<off_t>(data.size())) != 0) {
    throw EWriteError(SystemErrorMessage(errno));
  }
}

}  // namespace

std::unique_ptr<OutputFile> PosixFileSystem::OpenOutputFile(const std::string& path) {
  auto file = std::make_unique<PosixOutputFile>(path);
  errno = 0;
  if (!file->Open()) {
    // Taken before the file's clean-up can change it.
    const int error = errno;
    throw EFCreateError(error == EWOULDBLOCK ? "The file is in use by another run"
                        : error != 0         ? SystemErrorMessage(error)
                                             : "It cannot be opened");
  }
  return file;
}

namespace {

// Standard output, written whole. A reader that went away gives EPIPE (the
// process ignores SIGPIPE); one that is slow blocks the write, or, where
// the caller made the descriptor non-blocking, is waited for.
class StandardOutputFile final : public OutputFile {
 public:
  void ReplaceContents(std::span<const std::uint8_t> data) override {
    std::size_t written = 0;
    while (written < data.size()) {
      const ssize_t count = ::write(STDOUT_FILENO, data.data() + written, data.size() - written);
      if (count > 0) {
        written += static_cast<std::size_t>(count);
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && errno == EAGAIN) {
        pollfd writable{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
        ::poll(&writable, 1, -1);
        continue;
      }
      throw EWriteError("Cannot write the picture to standard output: " +
                        SystemErrorMessage(count < 0 ? errno : EIO));
    }
  }
  bool IsRegularFile() const override { return false; }
  bool WasCreated() const override { return false; }
  bool WasChanged() const override { return false; }
  void Remove() noexcept override {}
};

}  // namespace

std::unique_ptr<OutputFile> PosixFileSystem::OpenStandardOutput() {
  return std::make_unique<StandardOutputFile>();
}

}  // namespace trevask
