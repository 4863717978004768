// Finding a Wayland compositor's socket without WAYLAND_DISPLAY, as a cron
// job or a program started for an X display must.
#pragma once

#include <optional>
#include <string>

namespace trevask {

// The runtime folder: XDG_RUNTIME_DIR, else /run/user/<uid> (cron gives no
// runtime folder).
std::string RuntimeFolder();

// The compositor's socket in `folder`: the only socket named wayland-N
// there, or wayland-0 when there are several. Nothing when there is none.
std::optional<std::string> FindCompositorSocket(const std::string& folder);

}  // namespace trevask
