// Output files on POSIX systems.
#pragma once

#include "interfaces/file_system.h"

namespace trevask {

// The counterpart of an unshared Windows open is an exclusive flock(): a
// file another Trevask run (or any flock user) is writing counts as in use.
// Readers do not ask for locks, so a regular file is not written over: the
// picture goes to a new file in the same folder (unnamed where the file
// system allows, else ".<name>.trevask-XXXXXX"), flushed, given the old
// file's owner, group and mode, and renamed over the path. A file that a
// new one would not stand in for unnoticed (other hard links, extended
// attributes or ACLs, an owner this process cannot give, a folder it cannot
// write, a file mounted at the path) is written over in place as before,
// as are devices and pipes. A link at the path is followed, and the file it
// names replaced in its own folder. New files get mode 0666 less the umask,
// as any program's do, and appear at the path only once whole.
class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<OutputFile> OpenOutputFile(const std::string& path) override;
  std::unique_ptr<OutputFile> OpenStandardOutput() override;
};

}  // namespace trevask
