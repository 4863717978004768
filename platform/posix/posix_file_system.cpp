#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "interfaces/errors.h"
#include "platform/posix/system_error.h"

namespace trevask {
namespace {

class PosixOutputFile final : public OutputFile {
 public:
  explicit PosixOutputFile(std::string path) : path_(std::move(path)) {}
  PosixOutputFile(const PosixOutputFile&) = delete;
  PosixOutputFile& operator=(const PosixOutputFile&) = delete;
  ~PosixOutputFile() override { Close(); }

  // Opens the file and takes its lock; false when it cannot, with nothing
  // on disk changed. Made a method, not the constructor, so that the object
  // exists before the descriptor does: nothing the open makes can leak.
  bool Open();

  void ReplaceContents(std::span<const std::uint8_t> data) override;
  bool IsRegularFile() const override { return regular_; }
  bool WasCreated() const override { return created_; }
  bool WasChanged() const override { return changed_; }
  void Remove() noexcept override {
    Close();
    ::unlink(path_.c_str());
  }

 private:
  void Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool regular_ = false;
  bool changed_ = false;
};

bool PosixOutputFile::Open() {
  const char* path = path_.c_str();
  struct stat before {};
  if (::stat(path, &before) == 0 && S_ISFIFO(before.st_mode)) {
    // Opened for reading too, a named pipe would have this run as its only
    // reader, and the write of a picture larger than the pipe would never
    // end. A pipe that nobody reads cannot be written, as a missing folder
    // cannot.
    fd_ = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return false;
    static_cast<void>(::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK));
  }
  // Opened first without creating, so the save knows whether the file is its
  // own to remove should it fail. Creation is exclusive; a path that keeps
  // changing between the two (or a dangling link) is given up on.
  for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
    fd_ = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd_ >= 0 || errno != ENOENT) break;
    fd_ = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    created_ = fd_ >= 0;
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) return false;

  struct stat status {};
  regular_ = ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    // Another run is writing it: in use, as an unshared file on Windows.
    if (created_) Remove();
    Close();
    return false;
  }
  return true;
}

void PosixOutputFile::ReplaceContents(std::span<const std::uint8_t> data) {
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

}  // namespace

std::unique_ptr<OutputFile> PosixFileSystem::OpenOutputFile(const std::string& path) {
  auto file = std::make_unique<PosixOutputFile>(path);
  if (!file->Open()) return nullptr;
  return file;
}

}  // namespace trevask
