// Output files on POSIX systems.
#pragma once

#include "interfaces/file_system.h"

namespace trevask {

// The counterpart of an unshared Windows open is an exclusive flock(): a
// file another Trevask run (or any flock user) is writing counts as in use.
// New files get mode 0666 less the umask, as any program's do.
class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<OutputFile> OpenOutputFile(const std::string& path) override;
};

}  // namespace trevask
