/*
 * Gathers window descriptions from two compositor lists through event callbacks, and pairs the
 * lists to find the focused window. A list's listener appends a record for each window announced
 * and makes that record the data of the window's own listener; a roundtrip then lets the events
 * fill the records. ToplevelList keeps its records, and later events go on changing them, while
 * ReadToplevelStates copies the states out and drops its handles before it returns.
 * FindFocusedToplevel only compares the two results and never uses the connection.
 */
#include "platform/wayland/toplevel_list.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "interfaces/errors.h"

namespace trevask {
namespace {

// The versions Trevask handles; a later one could send events its listeners
// do not know.
constexpr std::uint32_t kListVersion = 1;
// The parent event in kStateListener came with version 3. libwayland aborts on an event whose
// listener entry is null, so extend the listener before raising this.
constexpr std::uint32_t kStatesVersion = 3;

// libwayland keeps the pointer to a listener rather than a copy, so these tables must have static
// lifetime. The empty handlers are needed as well, since a null entry would abort when its event
// arrives. Values are stored as they come, without waiting for done.
constexpr ext_foreign_toplevel_handle_v1_listener kHandleListener = {
    .closed =
        [](void* data, ext_foreign_toplevel_handle_v1* /*handle*/) {
          // Only marked: erasing the record would destroy the handle and leave dangling any
          // pointer that Find has returned.
          static_cast<ListedToplevel*>(data)->closed = true;
        },
    .done = [](void* /*data*/, ext_foreign_toplevel_handle_v1* /*handle*/) {},
    .title = [](void* data, ext_foreign_toplevel_handle_v1* /*handle*/,
                const char* title) { static_cast<ListedToplevel*>(data)->title = title; },
    .app_id = [](void* data, ext_foreign_toplevel_handle_v1* /*handle*/,
                 const char* app_id) { static_cast<ListedToplevel*>(data)->app_id = app_id; },
    .identifier =
        [](void* data, ext_foreign_toplevel_handle_v1* /*handle*/, const char* identifier) {
          static_cast<ListedToplevel*>(data)->identifier = identifier;
        },
};

constexpr ext_foreign_toplevel_list_v1_listener kListListener = {
    .toplevel =
        [](void* data, ext_foreign_toplevel_list_v1* /*list*/,
           ext_foreign_toplevel_handle_v1* handle) {
          auto& windows = *static_cast<std::vector<std::unique_ptr<ListedToplevel>>*>(data);
          auto window = std::make_unique<ListedToplevel>();
          window->handle.reset(handle);
          // The listener is set before this callback returns, because libwayland drops events for
          // a handle that has none. It keeps the record's address, which is why the vector holds
          // unique_ptrs: growing it moves the pointers, not the records.
          ext_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, window.get());
          windows.push_back(std::move(window));
        },
    .finished = [](void* /*data*/, ext_foreign_toplevel_list_v1* /*list*/) {},
};

// A window of wlroots' list while its description arrives.
struct StateHandle {
  WaylandObject<zwlr_foreign_toplevel_handle_v1> handle;
  ToplevelState state;
  bool closed = false;
};

constexpr zwlr_foreign_toplevel_handle_v1_listener kStateListener = {
    .title = [](void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                const char* title) { static_cast<StateHandle*>(data)->state.title = title; },
    .app_id = [](void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                 const char* app_id) { static_cast<StateHandle*>(data)->state.app_id = app_id; },
    .output_enter = [](void* /*data*/, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                       wl_output* /*output*/) {},
    .output_leave = [](void* /*data*/, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                       wl_output* /*output*/) {},
    .state =
        [](void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/, wl_array* states) {
          ToplevelState& state = static_cast<StateHandle*>(data)->state;
          // Each event carries the whole set of states, so both flags start from false; otherwise
          // a window that lost the focus would still count as activated. An empty array leaves
          // both false.
          state.activated = false;
          state.minimized = false;
          // An array of 32-bit values, which need not be aligned for them.
          const std::span bytes(static_cast<const unsigned char*>(states->data), states->size);
          // Stops before an incomplete value at the end: 8 bytes are read at 0 and 4, and 10 bytes
          // would be read the same way. States other than the two below are ignored.
          for (std::size_t at = 0; at + sizeof(std::uint32_t) <= bytes.size();
               at += sizeof(std::uint32_t)) {
            std::uint32_t value = 0;
            std::memcpy(&value, bytes.data() + at, sizeof value);
            if (value == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) state.activated = true;
            if (value == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) state.minimized = true;
          }
        },
    .done = [](void* /*data*/, zwlr_foreign_toplevel_handle_v1* /*handle*/) {},
    .closed =
        [](void* data, zwlr_foreign_toplevel_handle_v1* /*handle*/) {
          static_cast<StateHandle*>(data)->closed = true;
        },
    .parent = [](void* /*data*/, zwlr_foreign_toplevel_handle_v1* /*handle*/,
                 zwlr_foreign_toplevel_handle_v1* /*parent*/) {},
};

constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {
    .toplevel =
        [](void* data, zwlr_foreign_toplevel_manager_v1* /*manager*/,
           zwlr_foreign_toplevel_handle_v1* handle) {
          auto& windows = *static_cast<std::vector<std::unique_ptr<StateHandle>>*>(data);
          auto window = std::make_unique<StateHandle>();
          window->handle.reset(handle);
          // As in kListListener, the record must keep its address while its handle lives.
          zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kStateListener, window.get());
          windows.push_back(std::move(window));
        },
    .finished = [](void* /*data*/, zwlr_foreign_toplevel_manager_v1* /*manager*/) {},
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// Binding a version above the one offered is a protocol error, so the smaller of the offered and
// the handled version is used: an offer of 2 binds 1.
ToplevelList::ToplevelList(WaylandConnection& connection, wl_registry* registry, std::uint32_t name,
                           std::uint32_t version, Deadline deadline)
    : list_(static_cast<ext_foreign_toplevel_list_v1*>(
          wl_registry_bind(registry, name, &ext_foreign_toplevel_list_v1_interface,
                           std::min(version, kListVersion)))) {
  // The listener holds the address of windows_, so the object must stay where it is; the deleted
  // copy operations also rule out moves.
  ext_foreign_toplevel_list_v1_add_listener(list_.get(), &kListListener, &windows_);
  // The compositor describes every window it has as the list is bound.
  connection.Roundtrip(deadline);
}

// Members are destroyed in reverse order of declaration, so the window handles go before the list.
ToplevelList::~ToplevelList() = default;

// The result stays valid as long as this ToplevelList, since records are never erased, but a later
// event can still mark it closed.
const ListedToplevel* ToplevelList::Find(const std::string& identifier) const {
  const auto found = std::ranges::find_if(windows_, [&identifier](const auto& window) {
    return !window->closed && window->identifier == identifier;
  });
  return found != windows_.end() ? found->get() : nullptr;
}

std::vector<ToplevelState> ReadToplevelStates(WaylandConnection& connection, wl_registry* registry,
                                              std::uint32_t name, std::uint32_t version,
                                              Deadline deadline) {
  // The handles go before the manager.
  std::vector<std::unique_ptr<StateHandle>> handles;
  const WaylandObject<zwlr_foreign_toplevel_manager_v1> manager(
      static_cast<zwlr_foreign_toplevel_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                           std::min(version, kStatesVersion))));
  zwlr_foreign_toplevel_manager_v1_add_listener(manager.get(), &kManagerListener, &handles);
  // The listeners fill handles during this call; before it the vector is empty.
  connection.Roundtrip(deadline);
  std::vector<ToplevelState> states;
  for (const std::unique_ptr<StateHandle>& handle : handles) {
    // Copied, because the record goes with its handle below.
    if (!handle->closed) states.push_back(handle->state);
  }
  // The vector is declared before the manager because the manager's listener points to it, so it
  // would be destroyed last. Clearing it here makes the handles go first.
  handles.clear();
  return states;
}

// The result refers to a record owned by `listed`, which must outlive its use.
const ListedToplevel& FindFocusedToplevel(
    const std::vector<ToplevelState>& states,
    const std::vector<std::unique_ptr<ListedToplevel>>& listed) {
  std::vector<const ToplevelState*> activated;
  for (const ToplevelState& state : states) {
    if (state.activated) activated.push_back(&state);
  }
  if (activated.empty()) throw EScreenUnavailable("No window has the keyboard focus");
  if (activated.size() > 1) {
    throw EScreenUnavailable(
        "The Wayland compositor marks several windows as having the keyboard focus");
  }
  const ToplevelState& focused = *activated.front();
  std::vector<const ListedToplevel*> matching;
  for (const std::unique_ptr<ListedToplevel>& window : listed) {
    // Both texts must be equal to the byte. The lists are filled at different moments, so a title
    // that changes in between leaves no match and raises below rather than picking a near one.
    if (!window->closed && window->title == focused.title && window->app_id == focused.app_id) {
      matching.push_back(window.get());
    }
  }
  const std::string described = "the focused window (program " + Quoted(focused.app_id) +
                                ", title " + Quoted(focused.title) + ")";
  if (matching.empty()) {
    throw EScreenUnavailable("The Wayland compositor's window list does not hold " + described);
  }
  // Two terminals with the same program id, both titled "~", give two matches. Taking the first
  // could name the wrong window, so the user is asked for an id.
  if (matching.size() > 1) {
    throw EScreenUnavailable(std::to_string(matching.size()) +
                             " windows have the program and title of " + described +
                             ", so which one has the focus cannot be told: give its id from "
                             "trevask -windows");
  }
  return *matching.front();
}

}  // namespace trevask
