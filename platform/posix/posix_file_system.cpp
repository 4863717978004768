#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/posix/system_error.h"

namespace trevask {
namespace {

class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(std::string path, int fd, bool created, bool regular)
      : path_(std::move(path)), fd_(fd), created_(created), regular_(regular) {}
  PosixOutputFile(const PosixOutputFile&) = delete;
  PosixOutputFile& operator=(const PosixOutputFile&) = delete;
  ~PosixOutputFile() override { ::close(fd_); }

  void ReplaceContents(std::span<const std::uint8_t> data) override {
    if (regular_) {
      // Claim the room first: on a full disk this fails with the old
      // contents untouched. Filesystems without fallocate go on regardless.
      if (!data.empty() &&
          ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(data.size())) != 0 &&
          errno != EOPNOTSUPP && errno != ENOSYS) {
        throw EWriteError(SystemErrorMessage(errno));
      }
      changed_ = true;
    }
    // The whole picture is written over the old contents, then the file is
    // cut to its length; devices and pipes have no length to cut.
    std::size_t offset = 0;
    while (offset < data.size()) {
      const ssize_t written = regular_ ? ::pwrite(fd_, data.data() + offset, data.size() - offset,
                                                  static_cast<off_t>(offset))
                                       : ::write(fd_, data.data() + offset, data.size() - offset);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        throw EWriteError(written < 0 ? SystemErrorMessage(errno) : "Stream write error");
      }
      offset += static_cast<std::size_t>(written);
    }
    if (regular_ && ::ftruncate(fd_, static_cast<off_t>(data.size())) != 0) {
      throw EWriteError(SystemErrorMessage(errno));
    }
  }

  void Discard() noexcept override {
    if (regular_ && (created_ || changed_)) ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int fd_;
  bool created_;
  bool regular_;
  bool changed_ = false;
};

[[noreturn]] void RaiseCannotCreate(const std::string& path) {
  throw EFCreateError("Cannot create file " + path);
}

}  // namespace

std::unique_ptr<OutputFile> PosixFileSystem::OpenOutputFile(const std::string& path) {
  // Open first without creating, so the save knows whether the file is its
  // own to remove should it fail. Creation is exclusive; a path that keeps
  // changing between the two (or a dangling link) is given up on.
  int fd = -1;
  bool created = false;
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0 && S_ISFIFO(before.st_mode)) {
    // Opened for reading too, a named pipe would have this run as its only
    // reader, and the write of a picture larger than the pipe would never
    // end. A pipe that nobody reads cannot be written, as a missing folder
    // cannot.
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) RaiseCannotCreate(path);
    static_cast<void>(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK));
  }
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 || errno != ENOENT) break;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    created = fd >= 0;
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) RaiseCannotCreate(path);

  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);

  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    if (created) ::unlink(path.c_str());
    ::close(fd);
    RaiseCannotCreate(path);
  }
  return std::make_unique<PosixOutputFile>(path, fd, created, regular);
}

}  // namespace trevask
