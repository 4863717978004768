/*
 * Pins the picture down by device and inode before opening it, then compares the opened file with
 * that pair. The same pair decides at clean-up whether the path may still be unlinked.
 */
#include "platform/portal/saved_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "interfaces/errors.h"
#include "platform/posix/system_error.h"

namespace trevask {

SavedPicture::SavedPicture(std::string path) : path_(std::move(path)) {
  struct stat named {};
  if (::lstat(path_.c_str(), &named) != 0) {
    throw EScreenUnavailable("The desktop portal's picture " + path_ +
                             " is not there: " + SystemErrorMessage(errno));
  }
  if (!S_ISREG(named.st_mode)) {
    throw EScreenUnavailable("The desktop portal's picture " + path_ + " is not a file");
  }
  device_ = named.st_dev;
  inode_ = named.st_ino;
  // A link put in its place since would not be followed, nor a pipe waited on.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat opened {};
  if (fd_ < 0 || ::fstat(fd_, &opened) != 0 || opened.st_dev != device_ ||
      opened.st_ino != inode_) {
    // Read before Remove(), whose system calls can change errno; with 0 the message gives no
    // system reason.
    const int error = fd_ < 0 ? errno : 0;
    // A constructor that throws gets no destructor call, so the clean-up is made here.
    Remove();
    throw EScreenUnavailable("The desktop portal's picture " + path_ + " cannot be opened" +
                             (error != 0 ? ": " + SystemErrorMessage(error) : std::string()));
  }
}

SavedPicture::~SavedPicture() { Remove(); }

void SavedPicture::Remove() noexcept {
  if (fd_ >= 0) ::close(fd_);
  // With -1 a second call cannot close a number that has since been given to another file.
  fd_ = -1;
  struct stat named {};
  if (::lstat(path_.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == device_ &&
      named.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

}  // namespace trevask
