// Prints the windows a Wayland compositor lists to any client, for the tests
// to wait for a window and to know which has the focus:
//
//   wayland_toplevel_list
//
// One line per window of the standard list, "listed IDENTIFIER APP_ID
// TITLE", then one per window of wlroots' list, "state ACTIVATED MINIMIZED
// APP_ID TITLE" (each flag 0 or 1); the app_id and title with their spaces
// as underscores, so that a line splits into its fields. Exits 1 when the
// compositor offers neither list, or does not answer within ten seconds.
#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ext-foreign-toplevel-list-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace {

// Connects to the compositor, binds whichever of the two window lists it announces, and gathers a
// Window record per handle before printing them. The registry listener fills Lists; a list's
// listener adds a Window and passes it as the data of that handle's own listener, so later events
// write straight into the record. All of this happens while Roundtrip dispatches, on one thread,
// and main reads the records after two round trips. The lists stay apart: a window found in both
// has two records, and nothing joins them.
struct Window {
  wl_proxy* handle = nullptr;  // its handle in one list or the other
  std::string identifier;
  std::string app_id;
  std::string title;
  bool activated = false;
  bool minimized = false;
  bool closed = false;
};

// A list pointer stays null when the compositor does not announce that list.
struct Lists {
  ext_foreign_toplevel_list_v1* listed = nullptr;
  zwlr_foreign_toplevel_manager_v1* states = nullptr;
  // Listeners keep raw pointers to the Windows, so each is allocated on its own: growing the
  // vector then moves the owners and not the records.
  std::vector<std::unique_ptr<Window>> listed_windows;
  std::vector<std::unique_ptr<Window>> state_windows;
};

// An empty text becomes "-", as an empty field would shift the ones after it when the line is
// split. "My App" gives "My_App".
std::string Field(std::string text) {
  std::replace(text.begin(), text.end(), ' ', '_');
  return text.empty() ? "-" : text;
}

// Closing only marks the record; the handle lives on until main destroys it. Events without use
// here still get an empty handler, because libwayland aborts on a null one.
const ext_foreign_toplevel_handle_v1_listener kListedListener = {
    .closed = [](void* data,
                 ext_foreign_toplevel_handle_v1*) { static_cast<Window*>(data)->closed = true; },
    .done = [](void*, ext_foreign_toplevel_handle_v1*) {},
    .title = [](void* data, ext_foreign_toplevel_handle_v1*,
                const char* title) { static_cast<Window*>(data)->title = title; },
    .app_id = [](void* data, ext_foreign_toplevel_handle_v1*,
                 const char* app_id) { static_cast<Window*>(data)->app_id = app_id; },
    .identifier =
        [](void* data, ext_foreign_toplevel_handle_v1*, const char* identifier) {
          static_cast<Window*>(data)->identifier = identifier;
        },
};

const ext_foreign_toplevel_list_v1_listener kListListener = {
    .toplevel =
        [](void* data, ext_foreign_toplevel_list_v1*, ext_foreign_toplevel_handle_v1* handle) {
          auto& windows = static_cast<Lists*>(data)->listed_windows;
          windows.push_back(std::make_unique<Window>());
          // Both handle types are wl_proxy objects underneath, so one Window type serves both
          // lists and main can destroy either kind the same way.
          windows.back()->handle = reinterpret_cast<wl_proxy*>(handle);
          // Attached before this handler returns: libwayland drops events for a proxy without a
          // listener, and the title and app_id come next.
          ext_foreign_toplevel_handle_v1_add_listener(handle, &kListedListener,
                                                      windows.back().get());
        },
    .finished = [](void*, ext_foreign_toplevel_list_v1*) {},
};

const zwlr_foreign_toplevel_handle_v1_listener kStateListener = {
    .title = [](void* data, zwlr_foreign_toplevel_handle_v1*,
                const char* title) { static_cast<Window*>(data)->title = title; },
    .app_id = [](void* data, zwlr_foreign_toplevel_handle_v1*,
                 const char* app_id) { static_cast<Window*>(data)->app_id = app_id; },
    .output_enter = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    .state =
        [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
          auto* window = static_cast<Window*>(data);
          // The event carries the whole set of states, so both flags start afresh; otherwise a
          // window that lost the focus would stay activated.
          window->activated = false;
          window->minimized = false;
          // The array's size is in bytes and each state takes four: size 8 is read at 0 and 4, and
          // an incomplete value at the end would be skipped.
          for (std::size_t at = 0; at + 4 <= states->size; at += 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, static_cast<const char*>(states->data) + at, 4);
            // The earlier result is kept, so an array of 2 and 1 sets both flags, in whichever
            // order they come.
            window->activated = window->activated || value == 2;
            window->minimized = window->minimized || value == 1;
          }
        },
    .done = [](void*, zwlr_foreign_toplevel_handle_v1*) {},
    .closed = [](void* data,
                 zwlr_foreign_toplevel_handle_v1*) { static_cast<Window*>(data)->closed = true; },
    .parent = [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
};

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {
    .toplevel =
        [](void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
          auto& windows = static_cast<Lists*>(data)->state_windows;
          windows.push_back(std::make_unique<Window>());
          windows.back()->handle = reinterpret_cast<wl_proxy*>(handle);
          zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kStateListener,
                                                       windows.back().get());
        },
    .finished = [](void*, zwlr_foreign_toplevel_manager_v1*) {},
};

const wl_registry_listener kRegistryListener = {
    .global =
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
           std::uint32_t version) {
          auto* lists = static_cast<Lists*>(data);
          const std::string_view offered(interface);
          if (offered == ext_foreign_toplevel_list_v1_interface.name) {
            lists->listed = static_cast<ext_foreign_toplevel_list_v1*>(
                wl_registry_bind(registry, name, &ext_foreign_toplevel_list_v1_interface, 1));
            ext_foreign_toplevel_list_v1_add_listener(lists->listed, &kListListener, lists);
          } else if (offered == zwlr_foreign_toplevel_manager_v1_interface.name) {
            // Binding above the offered version is a protocol error, and above 3 events could
            // arrive that the listener has no entry for: an offer of 2 binds 2, an offer of 4
            // binds 3.
            lists->states = static_cast<zwlr_foreign_toplevel_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                                 std::min<std::uint32_t>(version, 3)));
            zwlr_foreign_toplevel_manager_v1_add_listener(lists->states, &kManagerListener, lists);
          }
        },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

// A round trip that gives up after ten seconds.
bool Roundtrip(wl_display* display) {
  bool done = false;
  // The compositor handles requests in order, so the answer to this one arrives after the events
  // caused by those sent before it.
  wl_callback* callback = wl_display_sync(display);
  static constexpr wl_callback_listener kDone = {
      .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback_add_listener(callback, &kDone, &done);
  // One deadline for the whole trip, so a steady flow of other events cannot extend it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Preparing to read fails while events are still queued, so those are dispatched first. Once it
  // succeeds, the read must be either carried out or cancelled.
  while (!done) {
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    // Requests wait in a client-side buffer; unsent, the sync would get no answer and the poll
    // would run out its time.
    wl_display_flush(display);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd ready{.fd = wl_display_get_fd(display), .events = POLLIN, .revents = 0};
    // The time left is tested first, because poll takes a negative timeout as waiting for ever. A
    // result of 0 is a timeout and -1 an error; both give up.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      wl_display_cancel_read(display);
      return false;
    }
    // Reading only queues the events; dispatching runs the handlers, among them the one that sets
    // `done`.
    if (wl_display_read_events(display) != 0 || wl_display_dispatch_pending(display) < 0) {
      return false;
    }
  }
  wl_callback_destroy(callback);
  return true;
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no Wayland compositor\n");
    return 1;
  }
  Lists lists;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &lists);
  // The globals, then every window of each list.
  if (!Roundtrip(display) || !Roundtrip(display)) {
    std::fprintf(stderr, "the compositor did not answer\n");
    return 1;
  }
  // Either list is enough; the lines of the other are then simply absent.
  if (lists.listed == nullptr && lists.states == nullptr) {
    std::fprintf(stderr, "the compositor offers no window list\n");
    return 1;
  }
  for (const auto& window : lists.listed_windows) {
    // A window closed since it was listed is not printed, but its handle is still destroyed below.
    if (window->closed) continue;
    std::printf("listed %s %s %s\n", window->identifier.c_str(), Field(window->app_id).c_str(),
                Field(window->title).c_str());
  }
  for (const auto& window : lists.state_windows) {
    if (window->closed) continue;
    std::printf("state %d %d %s %s\n", window->activated ? 1 : 0, window->minimized ? 1 : 0,
                Field(window->app_id).c_str(), Field(window->title).c_str());
  }
  // Everything made on the connection goes before it, so that a leak check
  // finds nothing.
  for (const auto* windows : {&lists.listed_windows, &lists.state_windows}) {
    for (const auto& window : *windows) wl_proxy_destroy(window->handle);
  }
  if (lists.listed != nullptr) ext_foreign_toplevel_list_v1_destroy(lists.listed);
  if (lists.states != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(lists.states);
  wl_registry_destroy(registry);
  // Comes last, since the proxies destroyed above belong to this connection.
  wl_display_disconnect(display);
  return 0;
}
