// The new picture as a file of its own beside the old one, put in the old
// one's place in one step once it is whole: a reader opening the path finds
// the old picture or the new, never a mix, and a run that dies before the
// last step leaves the old picture and no new file.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/win32/file_handle.h"

namespace trevask {

class ReplacementFile {
 public:
  ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Whatever has not taken the path is deleted.
  ~ReplacementFile();

  // Makes the new file, hidden and empty, in the folder of `target`, a full
  // path in the "\\?\" form. False when the folder takes no new file, with
  // the system's reason as the last error.
  bool Create(const std::wstring& target);
  bool Created() const { return file_.Valid(); }

  // Writes `data` and flushes it to the disk; raises EWriteError.
  void Write(std::span<const std::uint8_t> data);
  // Gives the new file `attributes` and, when not zero, `creation` (a
  // FILETIME's value), so that it shows as the file it replaces; raises
  // EWriteError.
  void Describe(DWORD attributes, LARGE_INTEGER creation);
  // Puts the new file at the target path, replacing what is there. A file
  // that another program holds open is waited for, up to `patience`; then
  // EWriteError, with the system's words for a file in use, and the target
  // as it was.
  void PutInPlace(std::chrono::milliseconds patience);

 private:
  bool DeleteOnClose(bool on) const;
  bool TryRename();
  bool RenameThroughHandle(FILE_INFO_BY_HANDLE_CLASS kind, DWORD flags) const;
  void Discard() noexcept;

  // The rename as SetFileInformationByHandle takes it.
  struct RenameRequest;

  std::wstring target_;
  std::wstring name_;  // the new file's own path
  std::unique_ptr<RenameRequest> request_;
  FileHandle file_;
  bool posix_rename_ = true;  // until the system shows it has none
};

}  // namespace trevask
