// The output file, as each platform opens and writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace trevask {

// An output file held open for one save, so that no other run writes it
// meanwhile. Closed when destroyed; whatever the save made that has not
// reached the path (a temporary file) goes with it.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Replaces the whole contents with `data`, where the platform can in one
  // step: a reader then finds the old contents or the new, never a mix.
  // Raises EWriteError when the write fails or stores fewer bytes; what the
  // path holds is then as it was unless WasCreated() or WasChanged().
  virtual void ReplaceContents(std::span<const std::uint8_t> data) = 0;
  // Whether the path names a regular file, not a device or a pipe.
  virtual bool IsRegularFile() const = 0;
  // Whether this save created the file at the path, or has begun to change
  // what the path holds.
  virtual bool WasCreated() const = 0;
  virtual bool WasChanged() const = 0;
  // Closes the file and removes it from its folder.
  virtual void Remove() noexcept = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens the file at `path` (used as it is) for writing, so that no other
  // run writes it meanwhile, creating it when it does not exist (a platform
  // may hold a new file back from the path until its contents are
  // written); existing contents are left as they are. Raises
  // EFCreateError, with the system's words for why as its message, when the
  // file cannot be opened or created (a missing folder, no right to write, a
  // folder at the path, a file in use), and then nothing on disk has
  // changed.
  virtual std::unique_ptr<OutputFile> OpenOutputFile(const std::string& path) = 0;
  // Standard output, as the process was given it (a pipe, a file), for a
  // picture written there whole: ReplaceContents writes all of the data to
  // it, raising EWriteError with the system's words (a reader that went away
  // is a broken pipe, never a signal that ends the run). Nothing of it is
  // ever removed.
  virtual std::unique_ptr<OutputFile> OpenStandardOutput() = 0;
};

}  // namespace trevask
