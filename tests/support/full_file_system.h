// A small tmpfs, filled up, for tests of a full disk. Needs root.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace trevask::testing {

class FullFileSystem {
 public:
  // Mounts a 64 KiB tmpfs at `mount_point`, calls `prepare` with it, then
  // fills what room is left.
  template <typename Prepare>
  FullFileSystem(std::string mount_point, Prepare prepare) : mount_point_(std::move(mount_point)) {
    std::filesystem::create_directories(mount_point_);
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      throw std::runtime_error("cannot mount a tmpfs");
    }
    prepare(mount_point_);
    std::ofstream filler(mount_point_ + "/filler", std::ios::binary);
    const std::vector<char> block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  ~FullFileSystem() { ::umount(mount_point_.c_str()); }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

 private:
  std::string mount_point_;
};

}  // namespace trevask::testing
