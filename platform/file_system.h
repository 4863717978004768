// The output file, as each platform opens and writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace trevask {

// An output file held open, unshared, for one save. Closed when destroyed.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Replaces the whole contents with `data`, written in one go. Raises
  // EWriteError when the write fails or stores fewer bytes.
  virtual void ReplaceContents(std::span<const std::uint8_t> data) = 0;
  // After a failed save: removes the file if this save created it or has
  // already changed it, and only if it is a regular file (never a device).
  virtual void Discard() noexcept = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens the file at `path` (used as it is) for reading and writing, with
  // no sharing, creating it when it does not exist; existing contents are
  // left as they are. Raises EFCreateError "Cannot create file <path>" when
  // it cannot, and then nothing on disk has changed.
  virtual std::unique_ptr<OutputFile> OpenOutputFile(const std::string& path) = 0;
};

}  // namespace trevask
