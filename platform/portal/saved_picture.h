// The picture file a desktop portal saved for one call, removed afterwards.
#pragma once

#include <sys/types.h>

#include <string>

namespace trevask {

// The regular file at `path`, opened for reading. The portal saves it in
// the user's folders for Trevask's one call; it is removed when this object
// goes, whether the capture succeeded or not, but only while `path` still
// names the very file that was opened: nothing else is ever removed. Raises
// EScreenUnavailable, removing nothing, when there is no regular file at
// `path` (nothing, a folder, a link, a device); and, after removing it, when
// it cannot be opened.
class SavedPicture {
 public:
  explicit SavedPicture(std::string path);
  ~SavedPicture();
  SavedPicture(const SavedPicture&) = delete;
  SavedPicture& operator=(const SavedPicture&) = delete;

  const std::string& Path() const { return path_; }
  // The open file, positioned at its start. Valid while this object lives.
  int Descriptor() const { return fd_; }

 private:
  void Remove() noexcept;

  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int fd_ = -1;
};

}  // namespace trevask
