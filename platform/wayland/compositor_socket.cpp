#include "platform/wayland/compositor_socket.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace trevask {
namespace {

bool IsCompositorSocketName(std::string_view name) {
  constexpr std::string_view kPrefix = "wayland-";
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return false;
  name.remove_prefix(kPrefix.size());
  return name.find_first_not_of("0123456789") == std::string_view::npos;
}

struct CloseFolder {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

}  // namespace

std::string RuntimeFolder() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  if (folder != nullptr && folder[0] != '\0') return folder;
  return "/run/user/" + std::to_string(::getuid());
}

std::optional<std::string> FindCompositorSocket(const std::string& folder) {
  const std::unique_ptr<DIR, CloseFolder> listing(::opendir(folder.c_str()));
  if (!listing) return std::nullopt;
  std::vector<std::string> sockets;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!IsCompositorSocketName(entry->d_name)) continue;
    const std::string path = folder + "/" + entry->d_name;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) sockets.push_back(path);
  }
  if (sockets.size() == 1) return sockets.front();
  const auto first = std::ranges::find_if(
      sockets, [](const std::string& socket) { return socket.ends_with("/wayland-0"); });
  if (first != sockets.end()) return *first;
  return std::nullopt;
}

}  // namespace trevask
