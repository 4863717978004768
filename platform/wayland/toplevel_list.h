// The windows a Wayland compositor lists to any client: the standard list
// (ext-foreign-toplevel-list), which names each window and whose handles
// the image copy takes as window sources, and wlroots' list
// (zwlr-foreign-toplevel-management), the one that says which window has
// the focus. Neither tells where a window is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/deadline.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_handles.h"

namespace trevask {

// A window of the standard list, as its handle describes it.
struct ListedToplevel {
  WaylandObject<ext_foreign_toplevel_handle_v1> handle;
  std::string identifier;  // never the same for two windows, nor reused
  std::string title;
  std::string app_id;
  bool closed = false;  // the compositor has said the window is gone
};

class ToplevelList {
 public:
  // Binds the list, the registry's global `name` offered at `version`, and
  // returns once the compositor has sent every window it has now, each with
  // its title, program id and identifier. Raises EScreenUnavailable when it
  // does not answer by `deadline` or the connection is lost.
  ToplevelList(WaylandConnection& connection, wl_registry* registry, std::uint32_t name,
               std::uint32_t version, Deadline deadline);
  ~ToplevelList();
  ToplevelList(const ToplevelList&) = delete;
  ToplevelList& operator=(const ToplevelList&) = delete;

  // In the order the compositor sent them; a window that closes later stays,
  // marked closed, while its handle lives.
  const std::vector<std::unique_ptr<ListedToplevel>>& Windows() const { return windows_; }
  // The window of that identifier, not closed; null when there is none.
  const ListedToplevel* Find(const std::string& identifier) const;

 private:
  WaylandObject<ext_foreign_toplevel_list_v1> list_;
  std::vector<std::unique_ptr<ListedToplevel>> windows_;
};

// A window of wlroots' list, with what it is now.
struct ToplevelState {
  std::string title;
  std::string app_id;
  bool activated = false;  // it has the keyboard focus
  bool minimized = false;
};

// Every window of wlroots' list now, from its manager, the registry's
// global `name` offered at `version`, bound for the call. Raises as
// ToplevelList's constructor does.
std::vector<ToplevelState> ReadToplevelStates(WaylandConnection& connection, wl_registry* registry,
                                              std::uint32_t name, std::uint32_t version,
                                              Deadline deadline);

// The window of `listed` that has the focus, as `states` say: nothing links
// a window of one list to the same window of the other but its title and
// program id, so it is the only open window that has those of the only
// activated one. Raises EScreenUnavailable, saying why, where no window is
// activated, or none or several of `listed` match it: never a window that
// may be another.
const ListedToplevel& FindFocusedToplevel(
    const std::vector<ToplevelState>& states,
    const std::vector<std::unique_ptr<ListedToplevel>>& listed);

}  // namespace trevask
