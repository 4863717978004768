// Output files on Windows.
#pragma once

#include "interfaces/file_system.h"

namespace trevask {

class Win32FileSystem final : public FileSystem {
 public:
  // CreateFileA with GENERIC_READ | GENERIC_WRITE, no sharing and
  // FILE_ATTRIBUTE_NORMAL, as OPEN_ALWAYS so that an existing file keeps its
  // contents until the picture is ready.
  std::unique_ptr<OutputFile> OpenOutputFile(const std::string& path) override;
};

}  // namespace trevask
