// Output files on Windows.
#pragma once

#include "interfaces/file_system.h"

namespace trevask {

class Win32FileSystem final : public FileSystem {
 public:
  // Opens an existing file for reading and writing, sharing reading and
  // deleting only, so that readers may still open it and no other run
  // writes it; a new file is held back from the path until its picture is
  // whole. An existing file keeps its contents until then.
  std::unique_ptr<OutputFile> OpenOutputFile(const std::string& path) override;
  // Standard output's handle, written with WriteFile: binary as it is.
  std::unique_ptr<OutputFile> OpenStandardOutput() override;
};

}  // namespace trevask
