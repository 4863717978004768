// The windows of a sway session, as sway's own IPC interface describes them:
// the Wayland protocols tell a client nothing of other clients' windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "interfaces/monitors.h"
#include "platform/posix/deadline.h"

namespace trevask {

// Sway's IPC socket: SWAYSOCK, else the first sway-ipc.*.sock in
// `runtime_folder` that accepts a connection (cron has no SWAYSOCK).
// Nothing where there is none: the compositor is not sway.
std::optional<std::string> FindSwaySocket(const std::string& runtime_folder);

// A window as sway lays it out.
struct SwayWindow {
  long long id = 0;  // sway's container id
  DesktopRect rect;  // in the layout's logical pixels, title bar and border included
  std::string name;
  // The window's name in the standard window list (sway 1.11 and later
  // give it for native windows); empty where sway gives none.
  std::string identifier;
  bool visible = false;  // on a workspace sway shows now
  bool focused = false;
};

// The windows in sway's tree, on the workspaces shown now and the others,
// from GET_TREE over `socket`. Raises EScreenUnavailable when sway cannot
// be reached, does not answer by `deadline`, or answers with what is not
// its tree.
std::vector<SwayWindow> QuerySwayWindows(const std::string& socket, Deadline deadline);

// The windows in the JSON of sway's tree, as QuerySwayWindows gives them.
// Raises EScreenUnavailable when it is not a tree.
std::vector<SwayWindow> ParseSwayTree(const std::string& json);

}  // namespace trevask
