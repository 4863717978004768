// Pretending to be on a file system without unnamed temporary files.
#pragma once

namespace trevask::testing {

// From now on this process, and every program it starts, gets EOPNOTSUPP
// for any open() with O_TMPFILE, as on a file system that lacks it (FAT,
// older NFS and overlayfs). Made with a seccomp filter, so the program under
// test needs no switch of its own. Safe to call in a child between fork()
// and exec(); false when the kernel refuses the filter.
bool RefuseUnnamedFiles() noexcept;

}  // namespace trevask::testing
